"""Journeys of the window as a desktop program: the top bar at every width the
window takes, its place kept across starts, and its keys.

Each effect is checked in the program's View (get_view), the window's own
answers or the files it leaves, not only in the page. Every width is saved in
both themes.
"""

import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from e2e_journeys import WebDriverError, board_json, eventually, folder_free
from journeys_frame import both_themes, keys, make_org, seed_board

WIDTHS = (1440, 1280, 1024, 900)

# Each top-bar control by (a part of) its accessible name.
CONTROLS = ("Search cards", "Filter", "Report", "Automations", "Invite", "Board settings", "Toggle theme",
            "Saved", "1 invite", "Notifications", "Account")

# Where each control is: "bar" when wholly inside the window, "more" when a
# row of the open More menu, "clipped" when in the bar but cut by the window's
# edge, or null. arguments[0]: the names.
PLACES = """
const name = (el) => (el.getAttribute('aria-label') || el.textContent || '').trim();
const width = window.innerWidth;
const bar = [...document.querySelectorAll('.topbar button, .topbar input')];
const rows = [...document.querySelectorAll('.more-menu > button')];
const out = {};
for (const want of arguments[0]) {
  const inBar = bar.find((el) => name(el).includes(want));
  if (inBar) {
    const r = inBar.getBoundingClientRect();
    out[want] = r.width > 0 && r.left >= 0 && r.right <= width ? 'bar' : 'clipped';
  } else {
    out[want] = rows.some((el) => name(el).includes(want)) ? 'more' : null;
  }
}
return out;
"""

# Whatever of the page lies past the window's right edge and can be seen
# there, as "tag.class" texts: what a scrolling or clipping box (the board's
# lists) holds within the window does not count.
PAST_EDGE = """
const width = document.documentElement.clientWidth;
const clipped = (el) => {
  for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
    if (getComputedStyle(up).overflowX !== 'visible' && up.getBoundingClientRect().right <= width + 0.5) return true;
  }
  return false;
};
const past = [...document.querySelectorAll('body *')].filter((el) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.right > width + 0.5 && getComputedStyle(el).visibility !== 'hidden' && !clipped(el);
});
return [document.documentElement.scrollWidth > width ? 'the page scrolls sideways' : null,
        ...past.slice(0, 5).map((el) => el.tagName.toLowerCase() + '.' + el.className)].filter(Boolean);
"""

BY_NAME = """
const name = (el) => (el.getAttribute('aria-label') || el.textContent || '').trim();
return [...document.querySelectorAll(arguments[1])].find((el) => name(el).includes(arguments[0])) ?? null;
"""

LONG_NAME = "Platform reliability and developer experience roadmap for the next two quarters"


def chord(j, *values):
    """Holds each key down in turn, then lets them go: Ctrl+F is chord(j, CTRL, "f")."""
    steps = [{"type": "keyDown", "value": v} for v in values] + [{"type": "keyUp", "value": v} for v in reversed(values)]
    j.s._call("POST", f"/session/{j.s.id}/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})


CTRL = "\ue009"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)


def focus_window():
    """Gives the program's window the keyboard through the X server; the test display
    has no window manager to do it."""
    found = xdotool("search", "--onlyvisible", "--class", "Tavrello").stdout.split()
    if not found:
        raise WebDriverError("no window of class Tavrello on the display")
    xdotool("windowfocus", "--sync", found[-1])


def press_on_window(keysym):
    """A key pressed on the program's window through the X server, as a user would:
    WebDriver's keys go straight to the page and never pass the window."""
    focus_window()
    xdotool("key", "--clearmodifiers", keysym)


def set_size(j, width, height):
    j.s._call("POST", f"/session/{j.s.id}/window/rect", {"width": width, "height": height})
    j.s.wait_for("return window.innerWidth === arguments[0]", 10.0, width)
    # The bar settles within a frame of its resize.
    j.s.wait_for("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))",
                 5.0)


def click_named(j, name, where):
    j.s.click(j.find(f"return (() => {{ {BY_NAME} }})()".replace("arguments[0]", json.dumps(name))
                     .replace("arguments[1]", json.dumps(where)), name))


def open_more(j):
    """Opens More when the bar has it; answers whether it did."""
    if j.s.execute("return !!document.querySelector('.more-menu')"):
        return True
    more = j.s.execute("return document.querySelector('.topbar button[aria-label=More]')")
    if more is None:
        return False
    j.s.click(more)
    j.s.wait_for("return !!document.querySelector('.more-menu')", 5.0)
    return True


def use(j, name):
    """Clicks the control named `name`, in the bar or else from More."""
    found = j.s.execute(BY_NAME, name, ".topbar button")
    if found is None:
        open_more(j)
        found = j.s.execute(BY_NAME, name, ".more-menu > button")
    if found is None:
        raise WebDriverError(f"no control {name!r} in the bar or in More")
    j.s.click(found)


def busy_board(j):
    """Ann's organisation board with a long name and members, and an invite from Bob waiting."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    org = make_org(j, ann_token, "Acme Platform Engineering")
    members = [(f"u{ann}", "Ann Lee"), (f"u{bob}", "Bob Stone"), ("m3", "Cleo Park"), ("m4", "Dev Rao"),
               ("m5", "Eli Moss"), ("m6", "Fay Wong")]
    seed_board(j, ann_token, board_json("plat", LONG_NAME, "PLT", ["Now", "Next"], [(0, "Ship it", [])], members),
               org_id=org)
    seed_board(j, bob_token, board_json("bobs", "Bob's plans", "BOB", ["Plan"], [(0, "Plan", [])]))
    status, reply = j.cloud.call("POST", "boards/bobs/access", {"email": "ann@example.com", "role": "editor"},
                                 token=bob_token)
    if status != 200:
        raise WebDriverError(f"share: {status} {reply}")


def topbar_sizes(j):
    """At 1440, 1280, 1024 and 900 px every control is in the window or in More; a few are used from there."""
    busy_board(j)
    j.start()
    j.sign_in("ann@example.com", expect="board")
    j.s.wait_for("return !!document.querySelector('.topbar .invite-chip, .topbar [aria-label=\"1 invite\"]')"
                 " || !!document.querySelector('.topbar button[aria-label=More]')", 10.0)
    view = j.view()
    j.check("the View has the pending invite and the organisation board",
            view["invite_count"] == 1 and any(m.get("scope") == "org" for m in view["meta"].values()))

    for width in WIDTHS:
        set_size(j, width, 800)
        places = j.s.execute(PLACES, list(CONTROLS))
        if any(p is None for p in places.values()) and open_more(j):
            places = {**places, **{k: v for k, v in j.s.execute(PLACES, list(CONTROLS)).items() if v}}
        missing = {k: v for k, v in places.items() if v not in ("bar", "more")}
        j.check(f"at {width} px every top-bar control is in the window or in More", not missing, repr(missing))
        past = j.s.execute(PAST_EDGE)
        j.check(f"at {width} px nothing lies past the right edge", not past, repr(past))
        name = j.s.execute("const n = document.querySelector('.board-switch-name');"
                           "return [n.scrollWidth > n.clientWidth, getComputedStyle(n).textOverflow]")
        j.check(f"at {width} px the long board name ends in an ellipsis", name == [True, "ellipsis"], repr(name))
        both_themes(j, f"topbar-{width}")
        keys(j, "\ue00c")  # Escape closes More
        j.s.wait_for("return !document.querySelector('.more-menu')", 5.0)

    # At 900 px: settings, the bell and Sign out, wherever they are.
    use(j, "Board settings")
    j.s.wait_for("return document.body.textContent.includes('Board settings') && !!document.querySelector('.panel, [role=dialog]')",
                 5.0)
    j.check("Board settings opens its panel", True)
    keys(j, "\ue00c")
    j.s.wait_for("return !document.querySelector('.panel, [role=dialog]')", 5.0)

    use(j, "Notifications")
    j.s.wait_for("return [...document.querySelectorAll('.popover-head')].some((h) => h.textContent.includes('Notifications'))",
                 5.0)
    j.check("the bell opens its notifications", True)
    keys(j, "\ue00c")
    j.s.wait_for("return !document.querySelector('.popover')", 5.0)

    chord(j, CTRL, "f")  # Ctrl+F opens the folded search and puts the focus in it
    j.check("Ctrl+F puts the focus in the search field",
            eventually(lambda: j.s.execute("return document.activeElement?.id") == "search", 5.0))
    keys(j, "\ue00c")

    use(j, "Account")
    click_named(j, "Sign out", ".popover .menu > button")
    j.wait_screen(("sign-in", "welcome"), 10.0)
    j.check("Sign out from the account menu signs out", j.view()["user"] is None)


def window_place(j):
    """The window's size comes back after a restart; Ctrl+Q ends the program as closing does, with the cache folded."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    seed_board(j, token, board_json("work", "Work", "WK", ["To do"], [(0, "Fix login", [])]))
    j.start()
    j.sign_in("ann@example.com", expect="board")
    status, size = j.s.invoke("plugin:window|inner_size")
    j.check("the first start opens at 1440 x 900", (status, size) == ("ok", {"width": 1440, "height": 900}), repr(size))
    set_size(j, 1100, 700)
    # An edit, so that the cache has a save to fold at the end.
    status, _ = j.s.invoke("dispatch", {"boardId": "work", "action": {
        "type": "add_card", "list_id": "work-l0", "title": "From the window"}})
    j.check("an edit is made before the end", status == "ok")

    state = os.path.join(os.environ["HOME"], ".local/state", "com.tavrello.app", "window.json")
    if os.environ.get("XDG_STATE_HOME"):
        state = os.path.join(os.environ["XDG_STATE_HOME"], "com.tavrello.app", "window.json")
    press_on_window("ctrl+q")
    # The program has ended once it lets go of its data folder: the window's
    # state is written when the window goes, the cache folded after that.
    j.check("Ctrl+Q ends the program and keeps the window's size",
            eventually(folder_free, 20.0) and os.path.exists(state), state)
    kept = json.load(open(state)) if os.path.exists(state) else {}
    j.check("the kept size is the window's last", (kept.get("width"), kept.get("height")) == (1100, 700), repr(kept))
    data = os.environ["TAVRELLO_DATA_DIR"]
    journals = [n for n in os.listdir(data) if "journal" in n]
    j.check("the cache is folded: no journal is left", not journals, repr(sorted(os.listdir(data))))

    j.restart()  # once the program has let go of its data folder
    status, size = j.s.invoke("plugin:window|inner_size")
    j.check("the next start opens at the kept size", (status, size) == ("ok", {"width": 1100, "height": 700}),
            repr(size))
    j.check("the edit made before Ctrl+Q is there",
            any(c["title"] == "From the window" for b in j.view()["state"]["boards"] for c in b["cards"]))


def x(*args):
    """An X tool's output (xdotool, xprop), bounded in time."""
    return subprocess.run(list(args), capture_output=True, text=True, timeout=10).stdout


class WindowManager:
    """A window manager on the test display for the length of a journey: full
    screen, maximising and placing a window are its to do. Stopped by the journey."""

    def __init__(self):
        self.process = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not eventually(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 10.0):
            self.close()
            raise WebDriverError("the window manager did not start")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def program_window():
    found = x("xdotool", "search", "--onlyvisible", "--class", "Tavrello").split()
    if not found:
        raise WebDriverError("no window of class Tavrello on the display")
    return found[-1]


def window_states(window):
    """The window's _NET_WM_STATE atoms, as the window manager sets them."""
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", x("xprop", "-id", window, "_NET_WM_STATE")))


def window_position(window):
    m = re.search(r"Position: (-?\d+),(-?\d+)", x("xdotool", "getwindowgeometry", window))
    return (int(m.group(1)), int(m.group(2))) if m else None


def state_file():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.environ["HOME"], ".local/state")
    return os.path.join(base, "com.tavrello.app", "window.json")


def window_keys(j):
    """Under a window manager: F11 switches full screen, Ctrl+W closes the window as its close button does, and
    the place and the maximised state come back at the next start."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    seed_board(j, token, board_json("work", "Work", "WK", ["To do"], [(0, "Fix login", [])]))
    wm = WindowManager()
    try:
        j.start()
        j.sign_in("ann@example.com", expect="board")
        window = program_window()
        press_on_window("F11")
        j.check("F11 makes the window full screen",
                eventually(lambda: "_NET_WM_STATE_FULLSCREEN" in window_states(window), 10.0),
                repr(window_states(window)))
        j.check("the page then fills the screen", eventually(
            lambda: j.s.invoke("plugin:window|inner_size")[1] == {"width": 1920, "height": 1080}, 10.0))
        j.shot("full-screen")
        press_on_window("F11")
        j.check("F11 again leaves full screen",
                eventually(lambda: "_NET_WM_STATE_FULLSCREEN" not in window_states(window), 10.0))
        j.check("at the size it had", eventually(
            lambda: j.s.invoke("plugin:window|inner_size")[1] == {"width": 1440, "height": 900}, 10.0))

        x("xdotool", "windowmove", "--sync", window, "140", "90")
        placed = window_position(window)
        press_on_window("ctrl+w")
        j.check("Ctrl+W ends the program as closing the window does", eventually(folder_free, 20.0))
        kept = json.load(open(state_file())) if os.path.exists(state_file()) else {}
        j.check("the window's place is kept, not maximised",
                (kept.get("width"), kept.get("height"), kept.get("maximized")) == (1440, 900, False)
                and "x" in kept and "y" in kept, repr(kept))

        j.restart()
        window = program_window()
        j.check("the next start opens at the kept place",
                eventually(lambda: window_position(window) == placed, 10.0), f"{window_position(window)} != {placed}")

        # Maximised with a double click on the title bar, as a user does.
        info = x("xwininfo", "-id", window)
        left, top = (int(re.search(rf"Absolute upper-left {a}:\s+(-?\d+)", info).group(1)) for a in "XY")
        extents = re.findall(r"\d+", x("xprop", "-id", window, "_NET_FRAME_EXTENTS").split("=")[-1])
        bar = int(extents[2]) if len(extents) == 4 else 20
        x("xdotool", "mousemove", "--sync", str(left + 300), str(max(1, top - bar // 2)))
        x("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        j.check("a double click on the title bar maximises the window",
                eventually(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                           <= window_states(window), 10.0), repr(window_states(window)))
        press_on_window("ctrl+w")
        j.check("Ctrl+W ends the program again", eventually(folder_free, 20.0))
        kept = json.load(open(state_file())) if os.path.exists(state_file()) else {}
        j.check("the maximised state is kept with the size under it",
                (kept.get("width"), kept.get("height"), kept.get("maximized")) == (1440, 900, True), repr(kept))

        j.restart()
        window = program_window()
        j.check("the next start opens maximised",
                eventually(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                           <= window_states(window), 10.0), repr(window_states(window)))
        j.shot("maximised")
    finally:
        if j.s:
            j.close()
            j.s = None
        wm.close()


def notification_click(j):
    """A click on a desktop notification brings the window forward."""
    wm = WindowManager()
    try:
        j.start()
        window = program_window()
        x("xdotool", "windowminimize", "--sync", window)
        j.check("the window is minimised", eventually(lambda: "_NET_WM_STATE_HIDDEN" in window_states(window), 10.0),
                repr(window_states(window)))
        status, reply = j.s.invoke("plugin:notification|notify", {"title": "Reminder", "body": "Ship the beta"})
        j.check("the notification is shown", status == "ok" and eventually(
            lambda: x("dunstctl", "count", "displayed").strip() == "1", 10.0), repr(reply))
        x("dunstctl", "action", "0")  # the notification's default action, as a click on it
        j.check("the click brings the window forward, shown and active",
                eventually(lambda: "_NET_WM_STATE_HIDDEN" not in window_states(window)
                           and x("xdotool", "getactivewindow").strip() == window, 10.0),
                repr(window_states(window)))
        j.check("and closes the notification", eventually(
            lambda: x("dunstctl", "count", "displayed").strip() == "0", 10.0))
    finally:
        j.close()
        j.s = None
        wm.close()


def notification_hints(j):
    """A desktop notification names the program: its icon, its desktop entry and a default action."""
    j.start()
    # Every Notify call on the session bus, as the notification daemon receives it.
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        # The monitor is listening once it has printed its own name's acquisition.
        first = monitor.stdout.readline()
        status, reply = j.s.invoke("plugin:notification|notify", {"title": "Reminder", "body": "Ship the beta"})
        j.check("the notification is shown", status == "ok", repr(reply))
        seen = []
        for line in monitor.stdout:
            seen.append(line)
            if "desktop-entry" in line or len(seen) > 200:
                seen += [monitor.stdout.readline() for _ in range(3)]
                break
        text = first + "".join(seen)
    finally:
        monitor.kill()
        monitor.wait(timeout=5)
    call = text[text.find('member=Notify'):]
    # Its strings in order: app name, icon, summary, body, the actions, then hint names and values.
    strings = [m.group(1) for m in (re.search(r'\bstring "(.*)"$', line.strip()) for line in call.splitlines()) if m]
    j.check("the notification carries the program's name and icon",
            strings[:2] == ["Tavrello", "com.tavrello.app"], repr(strings[:4]))
    j.check("it names the desktop entry com.tavrello.app",
            "desktop-entry" in strings and strings[strings.index("desktop-entry") + 1:][:1] == ["com.tavrello.app"],
            repr(strings))
    j.check("it offers a default action", "default" in strings, repr(strings))


def open_orgs(j):
    """Opens the Organizations panel from the account menu, wherever the bar put it."""
    use(j, "Account")
    click_named(j, "Organizations", ".popover .menu > button")
    j.s.wait_for("return !!document.querySelector('.orgs-modal')", 5.0)


ORG_COUNT = "return document.querySelector('.orgs-side button .count')?.textContent ?? null"
ROSTER = "return [...document.querySelectorAll('.orgs-main .people > li:not(.pending) b')].map((b) => b.textContent)"


def org_counts(j):
    """An organisation's member count and roster follow a member who joins elsewhere and one removed here."""
    ann_token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    org = make_org(j, ann_token, "Acme")
    seed_board(j, ann_token, board_json("ops", "Ops", "OPS", ["To do"], [(0, "Rota", [])]), org_id=org)
    status, reply = j.cloud.call("POST", f"orgs/{org}/members", {"email": "bob@example.com", "role": "editor"},
                                 token=ann_token)
    if status != 200:
        raise WebDriverError(f"org invite: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")
    open_orgs(j)
    j.s.wait_for(f"return ({ROSTER.replace('return ', '')}).length === 1", 10.0)
    j.check("the panel counts one member, Ann", j.s.execute(ORG_COUNT) == "1" and j.s.execute(ROSTER) == ["Ann Lee"])

    # Bob accepts in his own program.
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    status, _ = j.cloud.call("POST", f"invites/{invites['invites'][0]['id']}/accept", token=bob_token)
    j.check("Bob joins the organisation", status == 200)
    j.check("the View counts two members once the program has looked again",
            eventually(lambda: [o["member_count"] for o in j.view()["orgs"]] == [2], 30.0), repr(j.view()["orgs"]))
    got = j.s.wait_for(f"return ({ORG_COUNT.replace('return ', '')}) === '2' && ({ROSTER.replace('return ', '')})", 10.0)
    j.check("the open panel counts two and lists Bob as a member", got == ["Ann Lee", "Bob Stone"], repr(got))
    both_themes(j, "org-two-members")

    click_named(j, "Remove Bob Stone", ".orgs-main button")
    j.s.wait_for(f"return ({ORG_COUNT.replace('return ', '')}) === '1'", 10.0)
    j.check("removing Bob counts one again, in the View and the panel",
            [o["member_count"] for o in j.view()["orgs"]] == [1] and j.s.execute(ROSTER) == ["Ann Lee"],
            repr(j.view()["orgs"]))
    _, members = j.cloud.call("GET", f"orgs/{org}/members", token=ann_token)
    j.check("the service has Ann alone", [m["id"] for m in members["members"]] != [bob]
            and len(members["members"]) == 1, repr(members))


def orgs_offline(j):
    """The Organizations panel opened while the service is out of reach says why, and loads once it is back."""
    from journeys_people import Service
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    org = make_org(j, token, "Acme")
    seed_board(j, token, board_json("ops", "Ops", "OPS", ["To do"], [(0, "Rota", [])]), org_id=org)
    service = Service(j)
    try:
        j.start()
        j.sign_in("ann@example.com", expect="board")
        service.stop()
        j.check("the View goes offline at the next refresh",
                eventually(lambda: j.view()["sync"]["state"] == "offline", 30.0), repr(j.view()["sync"]))
        open_orgs(j)
        alert = j.s.wait_for("return document.querySelector('.orgs-main [role=alert]')?.textContent ?? null", 10.0)
        j.check("the panel says why instead of Loading…", "Try again" in alert
                and "Loading" not in j.text(".orgs-main"), repr(alert))
        both_themes(j, "orgs-unreachable")
        service.start()
        got = j.s.wait_for(f"return ({ROSTER.replace('return ', '')}).length > 0 && ({ROSTER.replace('return ', '')})", 30.0)
        j.check("once the service is back the roster loads by itself", got == ["Ann Lee"], repr(got))
        j.check("and the View is back in sync", eventually(lambda: j.view()["sync"]["state"] == "synced", 20.0))
    finally:
        service.close()


def signed_out_reason(j):
    """A session the service revoked lands on the sign-in screen with the reason; a sign-in clears it."""
    from journeys_people import Service
    token, uid = j.cloud.sign_up("Ann Lee", "ann@example.com")
    seed_board(j, token, board_json("ops", "Ops", "OPS", ["To do"], [(0, "Rota", [])]))
    service = Service(j)
    try:
        j.start()
        j.sign_in("ann@example.com", expect="board")
        service.revoke_sessions(uid)
        j.check("the revoked session ends at the next refresh", j.wait_screen("sign-in", 30.0) == "sign-in")
        view = j.view()
        j.check("the View says why", view["user"] is None and view["sync"]["message"] == "You were signed out. Sign in again.",
                repr(view["sync"]))
        j.check("the sign-in screen shows the reason", j.alert() == "You were signed out. Sign in again.", repr(j.alert()))
        both_themes(j, "signed-out-reason")
        j.sign_in("ann@example.com", expect="board")
        j.check("signing in again reaches the board, the reason gone",
                j.view()["user"]["email"] == "ann@example.com" and j.alert() is None)
    finally:
        service.close()


JOURNEYS = {
    "notification-click": notification_click,
    "notification-hints": notification_hints,
    "org-counts": org_counts,
    "orgs-offline": orgs_offline,
    "signed-out-reason": signed_out_reason,
    "topbar-sizes": topbar_sizes,
    "window-keys": window_keys,
    "window-place": window_place,
}
