#!/usr/bin/env python3
"""Browser-level journeys through the entry screens of the real program.

Run one journey per call by scripts/e2e-journeys.sh, which gives each journey a
fresh cloud service, fresh data folders and a fresh WebKitWebDriver. The page
is driven the way a user drives it: real clicks and key strokes on elements
found by their visible labels and roles. The cloud service is also reached
directly over HTTP, to prepare accounts and boards and to see what arrived.

Every screen a journey reaches is saved as a screenshot for a person to look at.
Only the standard library; every wait is bounded.
"""

import argparse
import fcntl
import importlib
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from webdriver_client import Checks, Driver, WebDriverError, brief, gone, open_session

PASSWORD = "correct horse"

# Which screen the page shows: "board", "sign-in", "sign-up", "welcome" or
# "splash"; a trailing "+import" when the import offer is open over it.
SCREEN = """
const q = (s) => document.querySelector(s);
let name = null;
const tab = q('form.signin-card [role=tab][aria-selected=true]');
if (q('.app .topbar')) name = 'board';
else if (tab) name = tab.textContent.trim() === 'Sign in' ? 'sign-in' : 'sign-up';
else if (q('form.signin-card')) name = 'welcome';
else if (q('.splash')) name = 'splash';
return name && q('[role=dialog].import-modal') ? name + '+import' : name;
"""

# The input of the labelled field whose caption is arguments[0].
FIELD = """
const label = [...document.querySelectorAll('label')]
  .find((l) => l.firstElementChild && l.firstElementChild.textContent.trim() === arguments[0]);
return label ? label.querySelector('input, select') : null;
"""

# The button (or link) whose text is arguments[0].
BUTTON = """
return [...document.querySelectorAll('button, a')]
  .find((b) => b.textContent.trim() === arguments[0]) || null;
"""

ALERT_TEXT = "(document.querySelector('[role=alert]')?.textContent ?? null)"
ALERT = f"return {ALERT_TEXT}"


class Cloud:
    """The cloud service's HTTP interface, for what the page must not do itself."""

    def __init__(self, origin):
        self.origin = origin

    def call(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"{self.origin}/api/{path}", data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                return resp.status, json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def sign_up(self, name, email):
        status, reply = self.call("POST", "auth/signup", {"name": name, "email": email, "password": PASSWORD})
        if status != 201:
            raise WebDriverError(f"cloud sign-up of {email}: {status} {reply}")
        return reply["token"], reply["user"]["id"]

    def board_names(self, token):
        status, reply = self.call("GET", "boards", token=token)
        if status != 200:
            raise WebDriverError(f"cloud board list: {status} {reply}")
        return sorted(b["name"] for b in reply["boards"])


def chord(s, *keys):
    """Presses keys together on the focused element of session s, as WebDriver actions."""
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    s._call("POST", f"/session/{s.id}/actions",
            {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})
    s._call("DELETE", f"/session/{s.id}/actions")


def eventually(condition, timeout=15.0):
    """Whether the condition holds within the time-out, asked every 0.1 s."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= end:
            return False
        time.sleep(0.1)
    return True


def board_json(board_id, name, key, lists, cards, members=()):
    """A board in the program's JSON form; cards are (list index, title, member ids)."""
    list_ids = [f"{board_id}-l{i}" for i in range(len(lists))]
    return {
        "id": board_id, "name": name, "key": key, "color": "indigo",
        "members": [{"id": m, "name": n, "color": "#6366f1"} for m, n in members],
        "tags": [],
        "lists": [{"id": lid, "name": n, "archived": False, "color": None, "sort": None}
                  for lid, n in zip(list_ids, lists)],
        "cards": [{
            "id": f"{board_id}-c{i}", "number": i + 1, "list_id": list_ids[li], "title": title,
            "description": "", "tag_ids": [], "member_ids": list(mids), "start_date": None,
            "due_date": None, "priority": "none", "kind": None, "completed": False,
            "completed_at": None, "archived": False, "overdue_fired": False, "checklists": [],
            "comments": [], "activity": [], "created_at": "2026-01-05T09:00:00Z",
        } for i, (li, title, mids) in enumerate(cards)],
        "rules": [], "next_number": len(cards) + 1, "kinds": [], "background": None,
    }


class Journey:
    """One journey: its checks, its screenshots and the program's sessions."""

    def __init__(self, name, driver, binary, cloud, shots):
        self.name = name
        self.driver = driver
        self.binary = binary
        self.cloud = Cloud(cloud)
        self.shots = shots
        self.shot_count = 0
        self.c = Checks()
        self.s = None

    # --- the program

    @property
    def base(self):
        return self.driver.base

    def connect(self, binary=None):
        """Starts the program under WebDriver. A session that does not start
        (its program could not open the driver's way in, a port taken
        meanwhile on a busy machine) is started again under a fresh driver."""
        self.s, self.driver = open_session(self.driver, binary or self.binary,
                                           settled=lambda: eventually(folder_free, 20.0))
        return self.s

    def start(self):
        """Starts the program and waits for its first screen."""
        self.connect()
        return self.wait_screen(("sign-in", "welcome", "board", "welcome+import", "board+import"))

    def restart(self):
        """Ends the program and starts it again once the old one has let go of
        the data folder: started before, the new one would find the folder in
        use and hand over to the program that is ending."""
        self.s.close()
        self.s = None
        if not eventually(folder_free, 20.0):
            raise WebDriverError("the program did not end")
        return self.start()

    def close(self):
        if self.s:
            self.s.close()

    # --- the page

    def screen(self):
        return self.s.execute(SCREEN)

    def wait_screen(self, names, timeout=15.0):
        names = (names,) if isinstance(names, str) else tuple(names)
        self.s.wait_for(f"return (() => {{ {SCREEN} }})()" " !== null && arguments[0].includes("
                        f"(() => {{ {SCREEN} }})())", timeout, list(names))
        return self.screen()

    def find(self, script, what):
        element = self.s.execute(script, what)
        if element is None:
            raise WebDriverError(f"not on the page: {what!r} (looked for with {brief(script)}); "
                                 f"the page showed {self.s.page_now()}")
        return element

    def field(self, label):
        return self.find(FIELD, label)

    def value(self, label):
        return self.s.execute(f"return (() => {{ {FIELD} }})().value", label)

    def type(self, label, text, clear=False):
        element = self.field(label)
        if clear:
            # Select all, then delete: the way a user empties a field.
            self.s.send_keys(element, "\ue009a\ue000\ue003")
        self.s.send_keys(element, text)

    def press(self, text):
        self.s.click(self.find(BUTTON, text))

    def tab(self, text):
        self.s.click(self.find("return [...document.querySelectorAll('[role=tab]')]"
                               ".find((t) => t.textContent.trim() === arguments[0]) || null", text))

    def submit(self):
        self.s.click(self.find("return document.querySelector(arguments[0])", "form button[type=submit]"))

    def alert(self):
        return self.s.execute(ALERT)

    def wait_alert(self, timeout=10.0):
        return self.s.wait_for(ALERT, timeout)

    def text(self, selector):
        return self.s.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                              selector)

    def view(self):
        """The program's current View, straight from the bridge."""
        status, view = self.s.invoke("get_view")
        if status != "ok":
            raise WebDriverError(f"get_view: {view}")
        return view

    def shot(self, what):
        self.s.settle()
        self.shot_count += 1
        self.s.screenshot(os.path.join(self.shots, f"{self.name}-{self.shot_count}-{what}.png"))

    def check(self, name, ok, detail=""):
        self.c.check(name, ok, detail)

    # --- steps several journeys share

    def sign_in(self, email, password=PASSWORD, expect=("welcome",)):
        self.type("Email", email)
        self.type("Password", password)
        self.submit()
        return self.wait_screen(expect)

    def seed_local_boards(self, boards):
        path = os.path.join(os.environ["TAVRELLO_DATA_DIR"], "tavrello.json")
        with open(path, "w") as f:
            json.dump({"boards": boards}, f, indent=2)
        with open(path, "rb") as f:
            return f.read()


def sign_up(j):
    """Creating an account: the page's own checks, the cloud's refusals, success."""
    j.cloud.sign_up("Taken", "taken@example.com")
    j.start()
    j.check("the sign-in screen opens with the e-mail field focused",
            j.s.execute("return document.activeElement") == j.field("Email"))
    j.shot("sign-in")

    j.tab("Create account")
    j.wait_screen("sign-up")
    j.check("the sign-up tab asks for a name and a confirmation",
            j.text(".signin-brand p") == "Create your Halvane Cloud account"
            and j.value("Name") == "" and j.value("Confirm password") == "")

    j.submit()
    j.check("empty required fields keep the form from being sent",
            j.s.execute("return document.querySelector('form.signin-card').checkValidity()") is False
            and j.alert() is None and j.screen() == "sign-up")

    j.type("Name", "Ann Lee")
    j.type("Email", "ann@example.com")
    j.type("Password", "short7x")
    j.type("Confirm password", "short7x")
    j.submit()
    got = j.wait_alert()
    j.check("a 7-character password is refused by the page", got == "Use a password with at least 8 characters.",
            repr(got))
    j.shot("sign-up-short-password")

    j.type("Password", "y")
    j.submit()
    got = j.s.wait_for(f"return {ALERT_TEXT} !== arguments[0] && {ALERT_TEXT}", 10.0,
                       "Use a password with at least 8 characters.")
    j.check("a confirmation that differs is refused", got == "The passwords don't match.", repr(got))

    j.tab("Sign in")
    j.wait_screen("sign-in")
    j.check("switching tabs clears the error and keeps the e-mail address",
            j.alert() is None and j.value("Email") == "ann@example.com")
    j.tab("Create account")
    j.wait_screen("sign-up")

    # Nothing was sent so far: the cloud refuses an address already in use.
    j.type("Confirm password", "y")
    j.type("Email", "taken@example.com", clear=True)
    j.submit()
    message = "An account with that e-mail address already exists."
    got = j.s.wait_for(f"return {ALERT_TEXT} === arguments[0] || {ALERT_TEXT}", 10.0, message)
    j.check("the cloud's refusal is shown as it comes", got is True, repr(got))
    j.check("a refused sign-up keeps the typed values", j.value("Name") == "Ann Lee"
            and j.value("Password") == "short7xy" and j.value("Confirm password") == "short7xy")
    j.shot("sign-up-email-taken")

    j.type("Email", "ann@example.com", clear=True)
    j.submit()
    j.wait_screen("welcome")
    j.check("a new account is welcomed by its first name",
            j.text(".signin-brand h1") == "Welcome, Ann", repr(j.text(".signin-brand h1")))
    j.check("the foot names the account", (j.text(".signin-foot") or "").startswith("Signed in as ann@example.com"))
    j.shot("welcome")


def sign_in(j):
    """Wrong password, sign-in, sign-out and sign-in again."""
    j.cloud.sign_up("Mira", "mira@example.com")
    j.start()
    j.check("the sign-in tab is chosen at first",
            j.text(".signin-brand p") == "Sign in with your Halvane Cloud account")

    # A short password is sent in sign-in mode: the cloud answers, not the page.
    j.type("Email", "mira@example.com")
    j.type("Password", "short")
    j.submit()
    got = j.wait_alert()
    j.check("a wrong password shows the cloud's message", got == "Wrong e-mail address or password.", repr(got))
    j.check("the failed sign-in keeps the e-mail address", j.value("Email") == "mira@example.com")
    j.shot("wrong-password")

    j.type("Password", PASSWORD, clear=True)
    j.submit()
    j.wait_screen("welcome")
    j.check("a name without a blank is welcomed whole", j.text(".signin-brand h1") == "Welcome, Mira")
    j.check("the board name field holds the focus",
            j.s.execute("return document.activeElement") == j.field("Board name"))

    j.press("Sign out")
    j.wait_screen("sign-in")
    j.check("signing out shows an empty sign-in form",
            j.value("Email") == "" and j.view()["user"] is None)
    j.shot("signed-out")

    j.sign_in("mira@example.com")
    j.check("signing in again reaches the welcome screen", j.view()["user"]["email"] == "mira@example.com")


def welcome(j):
    """The first board with sample content, kept by the cloud across sign-out."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    j.start()
    j.sign_in("ann@example.com")
    j.check("the welcome screen offers a board named 'My board' from the template",
            j.value("Board name") == "My board"
            and j.s.execute("return document.querySelector('.check-line input').checked") is True
            and j.s.execute(FIELD, "Belongs to") is None)

    j.type("Board name", "Launch plan", clear=True)
    j.submit()
    j.wait_screen("board")
    shown = j.text(".topbar .board-switch")
    j.check("the board screen shows the new board", shown == "Launch plan", repr(shown))
    lists = j.s.execute("return document.querySelectorAll('.list').length")
    cards = j.s.execute("return document.querySelectorAll('.card').length")
    j.check("the board comes with sample lists and cards", lists >= 2 and cards >= 1, f"{lists} lists, {cards} cards")
    j.shot("board")

    j.check("the board reaches the cloud", eventually(lambda: j.cloud.board_names(token) == ["Launch plan"]))

    j.s.click(j.find("return document.querySelector(arguments[0])", ".account-btn"))
    j.press("Sign out")
    j.wait_screen("sign-in")
    j.sign_in("ann@example.com", expect="board")
    j.s.wait_for("return document.querySelectorAll('.card').length === arguments[0]", 10.0, cards)
    j.check("after signing in again the board comes back from the cloud with its cards",
            j.s.execute("return document.querySelectorAll('.card').length") == cards)


def import_upload(j):
    """Two boards from before sign-in are uploaded; the member "You" becomes the user."""
    _, uid = j.cloud.sign_up("Ann Lee", "ann@example.com")
    seeded = j.seed_local_boards([
        board_json("garden", "Garden", "GAR", ["To do", "Done"],
                   [(0, "Plant tomatoes", ["m1"]), (1, "Buy soil", [])], members=[("m1", "You")]),
        board_json("recipes", "Recipes", "REC", ["Ideas"], [(0, "Bread", [])]),
    ])
    j.start()
    j.sign_in("ann@example.com", expect="welcome+import")
    body = j.text(".import-body p")
    j.check("the offer counts two boards",
            body == "This PC has 2 boards from before you signed in. Upload them to your account so they "
                    "sync to every PC you use. The copy on this PC stays as a backup.", repr(body))
    j.shot("offer")

    j.press("Upload 2 boards")
    j.wait_screen("board")
    j.s.click(j.find("return document.querySelector(arguments[0])", ".topbar .board-switch"))
    names = j.s.wait_for("const rows = [...document.querySelectorAll('.popover .board-row-title')];"
                         "return rows.length > 0 && rows.map((r) => r.textContent)")
    j.check("the uploaded boards are shown", sorted(names) == ["Garden", "Recipes"], repr(names))
    view = j.view()
    garden = next(b for b in view["state"]["boards"] if b["name"] == "Garden")
    me = f"u{uid}"
    j.check("the member 'You' became the signed-in user",
            [(m["id"], m["name"]) for m in garden["members"]] == [(me, "Ann Lee")]
            and garden["cards"][0]["member_ids"] == [me], json.dumps(garden["members"]))
    j.check("the offer is settled", view["imported_local"] is True)
    with open(os.path.join(os.environ["TAVRELLO_DATA_DIR"], "tavrello.json"), "rb") as f:
        j.check("the copy on this PC stays as it was", f.read() == seeded)
    j.shot("uploaded")


def import_skip(j):
    """One board from before sign-in, declined with "Not now", stays declined."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    j.seed_local_boards([board_json("solo", "Solo", "SOL", ["To do"], [(0, "Call home", [])])])
    j.start()
    j.sign_in("ann@example.com", expect="welcome+import")
    body = j.text(".import-body p")
    j.check("the offer speaks of one board",
            body == "This PC has 1 board from before you signed in. Upload it to your account so it "
                    "syncs to every PC you use. The copy on this PC stays as a backup.", repr(body))
    j.check("the upload button names one board", j.s.execute(BUTTON, "Upload 1 board") is not None)
    j.shot("offer")

    j.press("Not now")
    j.wait_screen("welcome")
    j.check("'Not now' uploads nothing", j.cloud.board_names(token) == [] and j.view()["imported_local"] is True)

    j.press("Sign out")
    j.wait_screen("sign-in")
    j.check("the offer is not made again at the next sign-in", j.sign_in("ann@example.com") == "welcome")


def theme(j):
    """The theme switch on the board screen survives a restart of the program."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    status, reply = j.cloud.call("POST", "boards", {"id": "roadmap", "data": board_json(
        "roadmap", "Roadmap", "RM", ["Now", "Next", "Later"],
        [(0, "Ship the beta", []), (0, "Write release notes", []), (1, "Dark mode polish", []),
         (2, "Public API", [])])}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")
    theme_now = "return document.documentElement.getAttribute('data-theme')"
    j.check("the page starts dark", j.s.execute(theme_now) == "dark")
    j.shot("dark")

    j.s.click(j.find("return document.querySelector(`button[aria-label='${arguments[0]}']`)", "Toggle theme"))
    j.s.wait_for(theme_now + " === 'light'", 5.0)
    j.shot("light")

    j.check("a restart keeps the sign-in and the board", j.restart() == "board")
    j.check("a restart keeps the light theme", j.s.execute(theme_now) == "light"
            and j.s.execute("return document.querySelector('button[aria-label=\"Toggle theme\"] svg') !== null"))
    j.shot("light-after-restart")


def harness(j):
    """The harness on a busy machine: a session whose program could not open the
    driver's way in is started again under a fresh driver, and a wait that runs
    out or an element not found says what the page showed."""
    folder = tempfile.mkdtemp(prefix="tavrello-harness.")
    mark = os.path.join(folder, "failed-once")
    wrapper = os.path.join(folder, "tavrello")
    # The first start fails as the program does when the inspector's port was
    # taken between the driver choosing it and the program listening on it.
    with open(wrapper, "w") as f:
        f.write(f"""#!/bin/sh
if [ ! -e '{mark}' ]; then
    echo $$ > '{mark}'
    echo "Failed to start remote inspector server 127.0.0.1:1: Address already in use" >&2
    exec sleep 600
fi
exec '{j.binary}' "$@"
""")
    os.chmod(wrapper, 0o755)
    try:
        first = j.driver
        j.connect(wrapper)
        j.wait_screen("sign-in", 60.0)
        with open(mark) as f:
            failed_pid = int(f.read())
        j.check("a session that did not start is started again under a fresh driver on a fresh port",
                j.driver is not first and j.driver.port != first.port and first.process.poll() is not None)
        j.check("the program whose session did not start was ended", gone(failed_pid))

        said = []
        try:
            j.s.wait_for("return document.querySelector(arguments[0])", 0.5, ".no-such-thing")
        except WebDriverError as e:
            said.append(str(e))
        try:
            j.press("No such button")
        except WebDriverError as e:
            said.append(str(e))
        j.check("a wait that runs out names what it looked for and what the page showed",
                len(said) == 2 and all('text: "' in m and "Sign in" in m and "focus: input" in m for m in said)
                and ".no-such-thing" in said[0] and "No such button" in said[1], repr(said))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


JOURNEYS = {
    "harness": harness,
    "sign-up": sign_up,
    "sign-in": sign_in,
    "welcome": welcome,
    "import-upload": import_upload,
    "import-skip": import_skip,
    "theme": theme,
}


def folder_free():
    """Whether no program holds the data folder (its lock file's flock)."""
    try:
        fd = os.open(os.path.join(os.environ["TAVRELLO_DATA_DIR"], "tavrello.lock"), os.O_RDONLY)
    except FileNotFoundError:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def groups():
    """The journeys by group: "entry" here, and one group per scripts/journeys_NAME.py,
    a module whose JOURNEYS maps names to functions taking a Journey."""
    found = {"entry": JOURNEYS}
    here = os.path.dirname(os.path.abspath(__file__))
    for file in sorted(os.listdir(here)):
        if file.startswith("journeys_") and file.endswith(".py"):
            module = importlib.import_module(file[:-3])
            found[file[len("journeys_"):-3]] = module.JOURNEYS
    return found


def main():
    every = groups()
    journeys = {name: run for group in every.values() for name, run in group.items()}
    if sys.argv[1:2] == ["--list"]:
        # --list: every journey; --list GROUP: the journeys of one group.
        names = every[sys.argv[2]] if len(sys.argv) > 2 else journeys
        print("\n".join(names))
        return 0
    if sys.argv[1:] == ["--groups"]:
        print("\n".join(every))
        return 0
    p = argparse.ArgumentParser()
    p.add_argument("journey", choices=list(journeys))
    p.add_argument("--driver-log", required=True)
    p.add_argument("--binary", required=True)
    p.add_argument("--cloud", required=True)
    p.add_argument("--screenshots", required=True)
    a = p.parse_args()
    # Ended from outside (the run's time limit), the journey still stops its driver.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    j = Journey(a.journey, Driver(a.driver_log), a.binary, a.cloud, a.screenshots)
    try:
        journeys[a.journey](j)
    except WebDriverError as e:
        j.check("the journey runs to its end", False, str(e))
        try:
            j.shot("FAILED")  # what the page showed when the journey stopped
        except (WebDriverError, OSError, AttributeError):
            pass
    finally:
        j.close()
        j.driver.stop()
    print(f"{j.c.passed} passed, {j.c.failed} failed")
    return 0 if j.c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
