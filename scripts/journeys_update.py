"""Journeys of the self-update: a program installed in a temporary prefix finds a
release on the real cloud service, downloads it with a percentage, verifies its
signature, swaps it in and restarts into it; a package with a bad signature
changes nothing on disk.

The installed programs are the test builds tavrello_update_probe_0_2_1 and
_0_2_2 (the same program with another version, trusting the update key of
TAVRELLO_TEST_UPDATER_PUBKEY). Releases are made by scripts/release.sh with a
throwaway minisign key. The journey runs its own cloud service (with
--releases) and its own WebKitWebDriver, whose environment carries the key; a
small recording server in front of the service serves the packages, paced so
that the download can be watched, and notes which versions asked for updates.
"""

import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse

from e2e_journeys import Cloud, WebDriverError, board_json, eventually, folder_free
from webdriver_client import Driver, open_session

HERE = os.path.dirname(os.path.abspath(__file__))
BAR = "document.querySelector('.update-bar')"
BAR_TEXT = f"return {BAR}?.textContent ?? null"


def tree_hashes(root):
    """Every file, folder and link under root: its kind and mode, bytes' hash or target."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = "link " + os.readlink(path)
            elif os.path.isdir(path):
                what = "dir"
            else:
                with open(path, "rb") as f:
                    what = "file " + hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, root)] = f"{what} {st.st_mode:o}"
    return out


class Front(http.server.ThreadingHTTPServer):
    """Passes every request on to the cloud service and notes its path; serves
    /packages/NAME from the releases folder itself, in paced chunks."""

    daemon_threads = True

    def __init__(self, cloud_origin, packages):
        self.cloud = urllib.parse.urlsplit(cloud_origin)
        self.packages = packages
        self.paths = []
        self.pace = 0.0
        # Cleared, a package stops halfway until it is set again.
        self.gate = threading.Event()
        self.gate.set()
        super().__init__(("127.0.0.1", 0), FrontHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class FrontHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def serve_package(self):
        name = os.path.basename(self.path)
        path = os.path.join(self.server.packages, name)
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = max(1, len(data) // 50)
        for at in range(0, len(data), step):
            if at >= len(data) // 2:
                self.server.gate.wait(120)
            self.wfile.write(data[at:at + step])
            self.wfile.flush()
            time.sleep(self.server.pace)

    def forward(self):
        self.server.paths.append(self.path)
        if self.path.startswith("/packages/"):
            return self.serve_package()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        conn = http.client.HTTPConnection(self.server.cloud.hostname, self.server.cloud.port, timeout=30)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        conn.request(self.command, self.path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        self.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in ("connection", "transfer-encoding", "content-length"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        conn.close()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = forward


class Rig:
    """The temporary install prefix, the key pair, the releases, the service and the driver."""

    def __init__(self, binary):
        build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(binary))))
        self.probes = os.environ.get("TAVRELLO_UPDATE_PROBES", os.path.join(build, "tests", "shell"))
        self.cloud_binary = os.environ.get("TAVRELLO_CLOUD_BINARY",
                                           os.path.join(build, "src", "server", "tavrello-cloud"))
        self.dir = tempfile.mkdtemp(prefix="tavrello-update-")
        self.prefix = os.path.join(self.dir, "prefix")
        self.root = os.path.join(self.prefix, "lib", "tavrello")
        self.releases = os.path.join(self.dir, "releases")
        self.procs = []
        self.drivers = []
        self.arch = os.uname().machine

    def probe(self, version):
        return os.path.join(self.probes, "tavrello_update_probe_" + version.replace(".", "_"))

    def install(self, version):
        """Lays out <prefix>/lib/tavrello/<version>/tavrello, current and bin/tavrello."""
        folder = os.path.join(self.root, version)
        os.makedirs(folder)
        shutil.copy2(self.probe(version), os.path.join(folder, "tavrello"))
        os.symlink(version, os.path.join(self.root, "current"))
        os.makedirs(os.path.join(self.prefix, "bin"))
        os.symlink("../lib/tavrello/current/tavrello", os.path.join(self.prefix, "bin", "tavrello"))
        return os.path.join(self.prefix, "bin", "tavrello")

    def make_key(self):
        self.key = os.path.join(self.dir, "update.key")
        pub = os.path.join(self.dir, "update.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", self.key], check=True, capture_output=True)
        with open(pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def release(self, version, base_url, notes):
        """scripts/release.sh on a version folder holding that version's test build."""
        folder = os.path.join(self.dir, "staged", version)
        os.makedirs(folder)
        shutil.copy2(self.probe(version), os.path.join(folder, "tavrello"))
        subprocess.run(["bash", os.path.join(HERE, "release.sh"), "--from", folder, "--key", self.key,
                        "--base-url", base_url, "--out", self.releases, "--notes", notes],
                       check=True, capture_output=True)
        with open(self.description_path()) as f:
            return json.load(f)

    def description_path(self):
        return os.path.join(self.releases, f"linux-{self.arch}.json")

    def describe(self, description):
        with open(self.description_path() + ".part", "w") as f:
            json.dump(description, f)
        os.replace(self.description_path() + ".part", self.description_path())

    def start_cloud(self):
        log = os.path.join(self.dir, "cloud.log")
        data = os.path.join(self.dir, "cloud")
        os.makedirs(data)
        out = open(log, "w")
        self.procs.append(subprocess.Popen(
            [self.cloud_binary, "--listen", "127.0.0.1:0", "--data", data, "--password-cost", "minimum",
             "--releases", self.releases], stdout=out, stderr=subprocess.STDOUT))
        origin = []

        def listening():
            with open(log) as f:
                m = re.match(r"tavrello-cloud listening on (http://127\.0\.0\.1:\d+)$", f.readline().strip())
            if m:
                origin.append(m.group(1))
            return bool(origin)
        if not eventually(listening, 10):
            raise WebDriverError("the cloud service with --releases did not start")
        return origin[0]

    def open_session(self, program, env):
        """A session on the program under a driver of the rig's, started with env."""
        driver = Driver(os.path.join(self.dir, "driver.log"), env={**os.environ, **env})
        self.drivers.append(driver)
        session, driver = open_session(driver, program, settled=lambda: eventually(folder_free, 20.0))
        self.drivers.append(driver)
        return session

    def program_pid(self, version):
        exe = os.path.join(self.root, version, "tavrello")
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == exe:
                        return int(entry)
                except OSError:
                    pass
        return None

    def close(self):
        for driver in reversed(self.drivers):
            driver.stop()
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def shots_in_both_themes(j, what):
    """A screenshot in the page's theme and one in the other."""
    get = "return document.documentElement.getAttribute('data-theme')"
    theme = j.s.execute(get) or "dark"
    other = "light" if theme == "dark" else "dark"
    j.shot(f"{what}-{theme}")
    j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", other)
    j.shot(f"{what}-{other}")
    j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", theme)


def update(j):
    """Later, a newer version, a refused package, then an update that restarts into 0.2.2."""
    rig = Rig(j.binary)
    try:
        run_update(j, rig)
    finally:
        if j.s:
            j.s.close()
            j.s = None
        rig.close()


def run_update(j, rig):
    arch = rig.arch
    program = rig.install("0.2.1")
    key = rig.make_key()
    os.makedirs(rig.releases)
    front = Front(rig.start_cloud(), rig.releases)
    good = rig.release("0.2.2", front.origin + "/packages",
                       "**Faster boards.** See [the notes](https://example.com/notes).")
    j.check("release.sh describes the release", good["version"] == "0.2.2"
            and good["url"] == f"{front.origin}/packages/tavrello-0.2.2-linux-{arch}.tar.gz"
            and re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", good["pub_date"]) is not None
            and base64.b64decode(good["signature"]).startswith(b"untrusted comment:"), str(good))

    j.s = rig.open_session(program, {"TAVRELLO_CLOUD_ORIGIN": front.origin, "TAVRELLO_TEST_UPDATER_PUBKEY": key})
    j.wait_screen("sign-in")
    j.s.wait_for(f"return {BAR} !== null", 20.0)
    j.check("the floating bar offers 0.2.2 on the sign-in screen",
            j.s.execute(BAR_TEXT) == "Tavrello 0.2.2 is ready to install. Your boards are saved; it takes a "
            "few seconds.What's newUpdate now"
            and j.s.execute(f"return {BAR}.className") == "update-bar floating", j.s.execute(BAR_TEXT))
    j.check("the check asked for the running version 0.2.1",
            f"/api/update/linux/{arch}/0.2.1" in front.paths, str(front.paths))
    shots_in_both_themes(j, "offered")
    j.press("What's new")
    j.s.wait_for("return document.querySelector('.update-notes h2')?.textContent === \"What's new in Tavrello 0.2.2\"", 5.0)
    shots_in_both_themes(j, "notes")
    j.press("Close")

    # Signed in, the board screen has a bar of its own in its frame.
    cloud = Cloud(front.origin)
    token, _ = cloud.sign_up("Ann Lee", "ann@example.com")
    status, reply = cloud.call("POST", "boards", {"id": "roadmap", "data": board_json(
        "roadmap", "Roadmap", "RM", ["Now", "Next"], [(0, "Ship the beta", []), (1, "Public API", [])])},
        token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.sign_in("ann@example.com", expect="board")
    j.s.wait_for(f"return {BAR} !== null", 20.0)
    j.check("the board screen's bar sits in the frame under the top bar",
            j.s.execute(f"return {BAR}.className") == "update-bar"
            and j.s.execute(f"return {BAR}.previousElementSibling?.classList.contains('topbar') ?? false"))
    shots_in_both_themes(j, "board-offered")

    j.s.click(j.find("return document.querySelector('.update-bar button[aria-label=Later]')", "Later"))
    j.s.wait_for(f"return {BAR} === null", 5.0)
    j.check("Later hides the bar", True)

    # 0.2.3 is described later; its package is the 0.2.2 package with one byte
    # flipped, under 0.2.2's signature.
    with open(os.path.join(rig.releases, f"tavrello-0.2.2-linux-{arch}.tar.gz"), "rb") as f:
        bad = bytearray(f.read())
    bad[len(bad) // 2] ^= 0x01
    with open(os.path.join(rig.releases, "bad.tar.gz"), "wb") as f:
        f.write(bad)
    rig.describe({**good, "version": "0.2.3", "url": front.origin + "/packages/bad.tar.gz", "notes": ""})
    j.s.execute("location.reload()")  # a new bar: it checks 4 s after mounting
    j.wait_screen("board")
    j.s.wait_for(f"return {BAR} !== null", 20.0)
    j.check("a newer version shows the bar again", "Tavrello 0.2.3 is ready" in (j.s.execute(BAR_TEXT) or ""),
            j.s.execute(BAR_TEXT))
    j.check("no notes: no What's new", "What's new" not in (j.s.execute(BAR_TEXT) or ""))

    before = tree_hashes(rig.prefix)
    j.press("Update now")
    j.s.wait_for("return document.querySelector('.update-err') !== null", 60.0)
    err = j.text(".update-err")
    j.check("a bad signature is refused with its reason",
            err == "The update didn't install: the signature doesn't verify.", err)
    j.check("the refused package leaves the installed tree byte-identical", tree_hashes(rig.prefix) == before)
    j.check("Try again is offered", j.s.execute(BAR_TEXT).endswith("Try again"), j.s.execute(BAR_TEXT))
    shots_in_both_themes(j, "error")

    # The good release again, held halfway while the download is watched.
    rig.describe(good)
    front.pace = 0.02
    front.gate.clear()
    j.s.execute("location.reload()")
    j.wait_screen("board")
    j.s.wait_for(f"return {BAR}?.textContent.includes('0.2.2') ?? false", 20.0)
    j.press("Update now")
    j.s.wait_for(f"return /Downloading Tavrello 0\\.2\\.2… ([1-9]|[1-8]\\d)%/.test({BAR}?.textContent ?? '')", 30.0)
    j.check("the download shows a percentage and a progress bar",
            j.s.execute("return document.querySelector('.update-progress > div') !== null"))
    shots_in_both_themes(j, "downloading")
    pid = rig.program_pid("0.2.1")
    # Once the download goes on, the program installs and restarts itself
    # within moments: no script may run in the page meanwhile (WebKit fails
    # one that is running when the program goes), so the journey waits for
    # the restart from outside. The installing phase is too short to shoot.
    front.gate.set()

    # Installed: current points at 0.2.2 and the process restarts from there.
    ok = eventually(lambda: os.readlink(os.path.join(rig.root, "current")) == "0.2.2", 60.0)
    j.check("current is swapped to 0.2.2", ok, os.readlink(os.path.join(rig.root, "current")))
    ok = eventually(lambda: rig.program_pid("0.2.2") is not None, 30.0)
    j.check("the program restarts from the 0.2.2 folder", ok)
    new_pid = rig.program_pid("0.2.2")
    j.check("the restart replaced the same process", not pid or new_pid == pid, f"{pid} -> {new_pid}")
    j.check("the new program asks for updates as 0.2.2",
            eventually(lambda: f"/api/update/linux/{arch}/0.2.2" in front.paths, 30.0), str(front.paths))
    j.check("the new program removed the previous version's folder",
            eventually(lambda: not os.path.exists(os.path.join(rig.root, "0.2.1")), 15.0),
            str(os.listdir(rig.root)))
    j.check("no staging folder is left", not [n for n in os.listdir(rig.root) if n.startswith(".update-")],
            str(os.listdir(rig.root)))
    j.check("bin/tavrello starts 0.2.2",
            os.path.realpath(os.path.join(rig.prefix, "bin", "tavrello")) == os.path.join(rig.root, "0.2.2", "tavrello"))
    if new_pid:
        os.kill(new_pid, signal.SIGTERM)


JOURNEYS = {
    "update": update,
}
