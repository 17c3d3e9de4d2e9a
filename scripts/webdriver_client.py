#!/usr/bin/env python3
"""Drives the real program through WebKitWebDriver (W3C WebDriver over HTTP).

Used by scripts/e2e-smoke.sh, which starts the display, the session bus, the
notification daemon and the driver. Modes:
  smoke  - the checks of the end-to-end smoke test; exits non-zero on a failure
  bench  - start-up time, memory and invoke round trips, printed as figures
  events - the memory of a program that pushes many large events (the event
           probe): it must give back what it delivered

Only the standard library; every wait is bounded.
"""

import argparse
import base64
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


class SessionNotStarted(WebDriverError):
    """The driver never gave a session on the program (a fresh driver may)."""


# What the program writes to the driver's log when its inspector server, the
# driver's way into it, cannot listen: the session waits for it in vain.
INSPECTOR_FAILED = "Failed to start remote inspector server"

# What the page shows, for the message of a wait that ran out: its visible text
# (shortened) and the element that has the focus.
PAGE_NOW = """
const text = (document.body?.innerText ?? '').replace(/\\s+/g, ' ').trim();
const f = document.activeElement;
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '')
  + (e.getAttribute('aria-label') ? `[aria-label="${e.getAttribute('aria-label')}"]` : '')
  + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
return `text: "${text.length > 1500 ? text.slice(0, 1500) + '...' : text}"; focus: ${f ? name(f) : 'none'}`;
"""


def brief(script, limit=300):
    """A script on one line, shortened, for a message."""
    line = " ".join(script.split())
    return line if len(line) <= limit else line[:limit] + "..."


# The key under which WebDriver names an element (W3C WebDriver, "web element identifier").
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


SHOT_TICK_START = """
const box = document.createElement('div');
box.id = 'tv-shot-tick';
box.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
document.documentElement.appendChild(box);
let odd = false;
const tick = () => {
  if (!box.isConnected) return;
  odd = !odd;
  box.style.color = odd ? 'rgb(0, 0, 1)' : 'rgb(0, 0, 2)';
  requestAnimationFrame(tick);
};
tick();
"""
SHOT_TICK_STOP = "document.getElementById('tv-shot-tick')?.remove();"


class Session:
    def __init__(self, base, binary, timeout=90, driver=None):
        """Starts the program under the driver at base. Given the Driver, its log
        and its process are watched meanwhile, and a start they tell has failed
        raises SessionNotStarted at once instead of waiting out the time-out."""
        self.base = base
        self.timeout = timeout
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]},
                    "timeouts": {"script": 20000},
                }
            }
        }
        if driver is None:
            value = self._call("POST", "/session", caps)
        else:
            value = self._start_watched(driver, caps)
        self.id = value["sessionId"]

    def _start_watched(self, driver, caps):
        logged = driver.log_size()
        answer = []

        def ask():
            try:
                answer.append(("ok", self._call("POST", "/session", caps)))
            except (WebDriverError, OSError) as e:
                answer.append(("err", str(e)))
        # A daemon: a start given up on leaves its request to end with the driver.
        threading.Thread(target=ask, daemon=True).start()
        end = time.monotonic() + self.timeout
        while not answer:
            failed = driver.failure(logged)
            if failed:
                raise SessionNotStarted(failed)
            if time.monotonic() >= end:
                raise SessionNotStarted(f"no session after {self.timeout} s")
            time.sleep(0.05)
        status, value = answer[0]
        if status == "err":
            raise SessionNotStarted(value)
        return value

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: {e.code} {detail}") from None

    def execute(self, script, *args):
        return self._call("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", f"/session/{self.id}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls the bridge; returns ("ok", value) or ("err", rejection)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TAVRELLO__.invoke(arguments[0], arguments[1]).then("
            "  (v) => done(['ok', v]), (e) => done(['err', e]));",
            cmd, args)

    def wait_for(self, script, timeout=15.0, *args):
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            try:
                last = self.execute(script, *args)
                if last:
                    return last
            except WebDriverError as e:
                last = str(e)  # kept for the message; the page may not be there yet
            time.sleep(0.05)
        looked_for = f" with {json.dumps(list(args))}" if args else ""
        raise WebDriverError(f"timed out after {timeout:g} s waiting for: {brief(script)}{looked_for} "
                             f"(last: {last}); the page showed {self.page_now()}")

    def page_now(self):
        """The page's visible text and focused element, for a message."""
        try:
            return self.execute(PAGE_NOW)
        except (WebDriverError, OSError) as e:
            return f"nothing readable ({e})"

    def click(self, element):
        self._call("POST", f"/session/{self.id}/element/{element[ELEMENT]}/click", {})

    def send_keys(self, element, text):
        """Types into the element with real key events (it takes the focus first)."""
        self._call("POST", f"/session/{self.id}/element/{element[ELEMENT]}/value", {"text": text})

    def settle(self):
        """Waits until the page's animations have ended and two frames were drawn;
        endless ones (a spinner, a pulse) are left running."""
        self.execute_async(
            "const done = arguments[0];"
            "const ending = document.getAnimations()"
            "  .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));"
            "Promise.all(ending.map((a) => a.finished.catch(() => null)))"
            "  .then(() => document.fonts.ready)"
            "  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));")

    def screenshot(self, path):
        # WebKit takes the snapshot after the web view's next frame, and without
        # compositing a still page draws none: an empty box in a corner changes
        # its text colour every frame (nothing is painted) until the shot is in.
        # A page that cannot take the box (one still loading) is shot as it is.
        self._quietly(SHOT_TICK_START)
        try:
            png = self._call("GET", f"/session/{self.id}/screenshot")
        finally:
            self._quietly(SHOT_TICK_STOP)
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def _quietly(self, script):
        try:
            self.execute(script)
        except (WebDriverError, OSError):
            pass

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}")
        except (WebDriverError, OSError):
            pass


def wait_for_driver(base, timeout=20.0, process=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with urllib.request.urlopen(base + "/status", timeout=2) as resp:
                if json.loads(resp.read())["value"].get("ready"):
                    return
        except (OSError, ValueError, KeyError):
            pass
        if process is not None and process.poll() is not None:
            raise WebDriverError(f"WebKitWebDriver ended with {process.returncode} before it was ready")
        time.sleep(0.1)
    raise WebDriverError("WebKitWebDriver did not come up")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gone(pid):
    """Whether the process has ended (a zombie counts: it holds nothing)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def stop_process(pid, grace=5.0):
    """TERM, up to grace seconds for it to go, then KILL."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        end = time.monotonic() + grace
        while not gone(pid) and time.monotonic() < end:
            time.sleep(0.05)
        if gone(pid):
            return


class Driver:
    """A WebKitWebDriver of our own on a free loopback port. Its output, and the
    program's it launches, is appended to the log."""

    def __init__(self, log_path, env=None, attempts=3):
        self.log_path = log_path
        for attempt in range(attempts):
            self.port = free_port()
            self.base = f"http://127.0.0.1:{self.port}"
            with open(log_path, "ab") as log:
                self.process = subprocess.Popen(
                    ["WebKitWebDriver", "--host=127.0.0.1", f"--port={self.port}", "--replace-on-new-session"],
                    stdout=log, stderr=subprocess.STDOUT, env=env)
            try:
                wait_for_driver(self.base, process=self.process)
                return
            except WebDriverError:
                # The port was taken meanwhile, or the machine is slow: another port.
                self.stop()
                if attempt == attempts - 1:
                    raise

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def failure(self, since):
        """Why a session being started will never come, from the log written
        after byte since and the driver's process, or None."""
        if self.process.poll() is not None:
            return f"WebKitWebDriver ended with {self.process.returncode}"
        with open(self.log_path, "rb") as f:
            f.seek(since)
            for line in f.read().decode(errors="replace").splitlines():
                if INSPECTOR_FAILED in line:
                    return line.strip()
        return None

    def stop(self):
        """Ends what the driver launched (a program whose session never started
        keeps running without it), then the driver."""
        if self.process.poll() is None:
            for pid in reversed(descendants(self.process.pid)):
                stop_process(pid)
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def open_session(driver, binary, settled=lambda: True, attempts=3, log=print):
    """A session on the program; one that does not start is started again under
    a fresh driver on a fresh port, once settled() says the program that failed
    has let go of what it held. Returns (session, driver)."""
    for attempt in range(attempts):
        try:
            return Session(driver.base, binary, driver=driver), driver
        except SessionNotStarted as e:
            if attempt == attempts - 1:
                raise
            log(f"note the session did not start ({e}); again with a fresh driver")
            driver.stop()
            if not settled():
                raise WebDriverError("the program whose session did not start did not end") from None
            driver = Driver(driver.log_path)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")


SIGNED_OUT = "return document.querySelector('form.signin-card [role=tablist]') !== null"


def smoke(base, binary, origin, shots):
    c = Checks()
    s = Session(base, binary)
    try:
        c.check("the page loads, asks get_view and shows the signed-out state",
                s.wait_for(SIGNED_OUT) is True)
        if shots:
            time.sleep(0.5)  # the next frame, not the one before the state was drawn
            s.screenshot(os.path.join(shots, "signed-out.png"))
        c.check("page comes from the app scheme",
                s.execute("return location.href") == "tavrello://app/index.html")

        status, view = s.invoke("get_view")
        c.check("get_view answers the View as a value", status == "ok" and view["user"] is None
                and view["sync"] == {"state": "synced", "message": None}, f"{status} {view}")

        status, text = s.invoke("dispatch", {"boardId": None, "action": {"type": "create_board", "name": "B", "template": False}})
        c.check("a refused command's text reaches the page unchanged",
                (status, text) == ("err", "Sign in first."), f"{status} {text!r}")

        status, text = s.invoke("no_such_command")
        c.check("unknown command", (status, text) == ("err", "Command no_such_command not found"),
                f"{status} {text!r}")

        for cmd in ("plugin:process|exit", "plugin:window|set_title"):
            status, text = s.invoke(cmd, {"title": "x"})
            c.check(f"built-in command outside the permission list is refused: {cmd}",
                    (status, text) == ("err", f"Command {cmd} is not allowed in window main"),
                    f"{status} {text!r}")

        status, size = s.invoke("plugin:window|inner_size")
        c.check("window opens at 1440 x 900", (status, size) == ("ok", {"width": 1440, "height": 900}),
                f"{status} {size}")
        try:
            s._call("POST", f"/session/{s.id}/window/rect", {"width": 400, "height": 300})
        except WebDriverError:
            pass  # refused outright is as good as clamped; the size below tells
        status, size = s.invoke("plugin:window|inner_size")
        c.check("window keeps its minimum of 900 x 600", (status, size) == ("ok", {"width": 900, "height": 600}),
                f"{status} {size}")

        for url in ("file:///etc/passwd", "javascript:alert(1)", "/etc/passwd"):
            status, text = s.invoke("plugin:opener|open_url", {"url": url})
            c.check(f"opener refuses {url}", status == "err" and text.startswith("Not allowed to open"),
                    f"{status} {text!r}")
        status, text = s.invoke("plugin:opener|open_url", {"url": 5})
        c.check("opener names a bad argument",
                text == "invalid args `url` for command `open_url`: expected a string", f"{text!r}")

        status, found = s.invoke("plugin:updater|check")
        c.check("updater check finds no update", (status, found) == ("ok", None), f"{status} {found}")

        status, granted = s.invoke("plugin:notification|is_permission_granted")
        c.check("notifications permitted with a server on the bus", (status, granted) == ("ok", True),
                f"{status} {granted}")
        status, shown = s.invoke("plugin:notification|notify",
                                 {"title": "Ann mentioned you", "body": "<b>ABC-1</b> & co"})
        c.check("a desktop notification is shown", (status, shown) == ("ok", None), f"{status} {shown}")

        c.check("the page knows the cloud origin",
                s.execute("return window.__TAVRELLO__.cloudOrigin") == origin)

        # A cloud command answers from a worker thread, through the main loop.
        answer = s.execute_async(
            "const done = arguments[0];"
            "window.__TAVRELLO__.invoke('api_call', {method: 'GET', path: 'notifications'})"
            "  .then((v) => done(['ok', v]), (e) => done(e));")
        c.check("a cloud command answers through the main loop", answer == "Sign in first.", f"{answer!r}")

        # Only the app's own scripts run: the policy refuses an inline script.
        ran, blocked = s.execute_async(
            "const done = arguments[0]; window.__inline = false; let blocked = '';"
            "document.addEventListener('securitypolicyviolation', (e) => { blocked = e.violatedDirective; });"
            "const el = document.createElement('script'); el.textContent = 'window.__inline = true';"
            "document.body.append(el); setTimeout(() => done([window.__inline, blocked]), 100);")
        c.check("an inline script does not run", ran is False and blocked.startswith("script-src"),
                f"{ran} {blocked!r}")

        # Navigation away and new windows are refused.
        s.execute("window.__marker = 1; location.href = 'http://127.0.0.1:9/'; return null")
        time.sleep(0.5)
        c.check("navigation away from the app is refused",
                s.execute("return location.href + ':' + window.__marker") == "tavrello://app/index.html:1")
        c.check("no new window opens", s.execute("return window.open('https://127.0.0.1:9/') === null"))

        s.execute("localStorage.setItem('tv.theme', 'light'); return null")
    finally:
        s.close()

    # The page's local storage survives a restart of the program.
    s = Session(base, binary)
    try:
        s.wait_for(SIGNED_OUT)
        theme = s.execute("return localStorage.getItem('tv.theme')")
        c.check("local storage survives a restart", theme == "light", f"{theme!r}")
    finally:
        s.close()

    print(f"{c.passed} passed, {c.failed} failed")
    return 0 if c.failed == 0 else 1


def descendants(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                kids.append(int(entry))
        except OSError:
            pass
    return kids + [g for k in kids for g in descendants(k)]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    """The process's proportional set size: each shared page counted by the
    share of it this process holds (None when the kernel will not tell)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def program_pids(binary):
    """The programs started from `binary`: each one's first process (its window
    runs in a child of it, among its descendants)."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == binary:
                    pids.append(int(entry))
            except OSError:
                pass
    children = {p for pid in pids for p in descendants(pid)}
    return sorted(p for p in pids if p not in children)


def bench(base, binary, runs):
    # Start-up: the program itself reports when it answered the page's first
    # get_view, measured from its own start, and then quits.
    starts = []
    env = dict(os.environ, TAVRELLO_BENCH_QUIT="1")
    for _ in range(runs):
        out = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60).stderr
        marks = [line for line in out.splitlines() if line.startswith("first get_view answered after")]
        if not marks:
            raise WebDriverError("no start-up figure: " + out[-500:])
        starts.append(float(marks[0].split()[4]))
    print(f"cold start to first get_view answer: median {statistics.median(starts):.0f} ms "
          f"(runs: {', '.join(f'{x:.0f}' for x in starts)})")

    s = Session(base, binary)
    try:
        s.wait_for(SIGNED_OUT, timeout=30)
        time.sleep(2)
        pids = program_pids(binary)
        total = 0
        pss = 0
        for pid in pids:
            procs = [pid] + descendants(pid)
            total += sum(rss_kib(p) for p in procs)
            pss += sum(pss_kib(p) or 0 for p in procs)
            names = []
            for p in procs:
                with open(f"/proc/{p}/comm") as f:
                    names.append(f"{f.read().strip()}={rss_kib(p) // 1024} MiB (PSS {(pss_kib(p) or 0) // 1024} MiB)")
            print("resident memory:", ", ".join(names))
        print(f"resident memory total: {total // 1024} MiB (PSS {pss // 1024} MiB)")

        for size, count in ((1024, 200), (10 * 1024 * 1024, 5)):
            ms = s.execute_async(
                "const [bytes, count, done] = arguments;"
                "(async () => { const t = performance.now();"
                "  for (let i = 0; i < count; i++) {"
                "    const v = await window.__TAVRELLO__.invoke('bench_payload', { bytes });"
                "    if (v.length !== bytes) throw new Error('size ' + v.length); }"
                "  return (performance.now() - t) / count;"
                "})().then(done, (e) => done(String(e)));",
                size, count)
            print(f"invoke round trip, {size} byte answer: mean of {count} {ms:.2f} ms" if isinstance(ms, (int, float))
                  else f"invoke round trip, {size} bytes: {ms}")
    finally:
        s.close()
    return 0


def events(base, binary):
    """Pushes rounds of 200 events of 1 MiB through the bridge; over two rounds
    (400 MiB of events) the process may grow by less than 150 MiB: one event
    kept costs at least its MiB, and a busy machine moves the resident size by
    tens of MiB between rounds."""
    c = Checks()
    count, size = 200, 1024 * 1024
    s = Session(base, binary)
    try:
        s.wait_for(SIGNED_OUT, timeout=30)
        s.execute("window.__probe = 0; window.__TAVRELLO__.listen('probe', (p) => {"
                  "  if (p.length === arguments[0]) window.__probe += 1; }); return null", size)
        pids = program_pids(binary)
        c.check("the probe runs as one process", len(pids) == 1, f"{pids}")

        def push(n):
            s.execute("window.__probe = 0; return null")
            status, _ = s.invoke("probe_emit", {"count": n, "bytes": size})
            delivered = s.wait_for(f"return window.__probe === {n}", 60)
            s.settle()
            return status == "ok" and delivered is True

        # A first round of the same size settles the allocator, which keeps
        # the memory of the largest burst for reuse, and WebKit's buffers.
        c.check(f"a first round of {count} events arrives whole", push(count))
        before = rss_kib(pids[0])
        for round_ in (2, 3):
            c.check(f"round {round_}: {count} events of 1 MiB arrive whole", push(count))
        grown = (rss_kib(pids[0]) - before) / 1024
        print(f"resident memory grew by {grown:.1f} MiB over {2 * count} events")
        c.check("the process keeps less than 150 MiB of them", grown < 150, f"{grown:.1f} MiB")
    finally:
        s.close()
    print(f"{c.passed} passed, {c.failed} failed")
    return 0 if c.failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["smoke", "bench", "events"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--binary", required=True)
    p.add_argument("--origin", default="")
    p.add_argument("--screenshots", default="")
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    base = f"http://127.0.0.1:{a.port}"
    wait_for_driver(base)
    if a.mode == "smoke":
        return smoke(base, a.binary, a.origin, a.screenshots)
    if a.mode == "events":
        return events(base, a.binary)
    return bench(base, a.binary, a.runs)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except WebDriverError as e:
        print(f"FAIL {e}")
        sys.exit(1)
