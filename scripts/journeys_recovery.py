"""Journeys of what the window does when something breaks under it: a cache
file damaged between two runs is set aside and the window says where, a web
process that ends is replaced by a fresh page, and one that dies as it starts
leaves the program running with the bar that offers Reload.

Each effect is checked in the program's View (get_view) and on disk, not
only on the page.
"""

import os
import signal
import struct
import subprocess
import zlib

from e2e_journeys import WebDriverError, board_json, eventually, folder_free

ANNOUNCEMENT = ("Some local changes could not be read and were set aside: "
                "see \u201cChanges set aside\u201d at the top.")
TOAST = "document.querySelector('.toast')?.textContent ?? null"
SYNC = "const s = document.querySelector('.topbar .sync'); return s ? [s.textContent, s.title] : null;"


def data_dir():
    return os.environ["TAVRELLO_DATA_DIR"]


def signed_in_on_board(j):
    """Ann with one board of two cards on the cloud, signed in to the program."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    board = board_json("road", "Road", "RD", ["To do"], [(0, "Paint the fence", []), (0, "Fix the gate", [])])
    status, reply = j.cloud.call("POST", "boards", {"id": "road", "data": board}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")


def set_aside(j):
    signed_in_on_board(j)
    cache = os.path.join(data_dir(), "cloud-cache.json")
    j.check("the cache file is written", eventually(lambda: os.path.exists(cache), 15.0))
    j.s.close()
    j.s = None
    if not eventually(folder_free, 20.0):
        raise WebDriverError("the program did not end")
    # A bad block: the file cut in half between two runs.
    with open(cache, "rb") as f:
        whole = f.read()
    with open(cache, "wb") as f:
        f.write(whole[: len(whole) // 2])

    screen = j.start()
    moved = [n for n in os.listdir(data_dir()) if n.startswith("cloud-cache.json.unreadable-")]
    j.check("the damaged file is set aside as the program starts", len(moved) == 1, str(os.listdir(data_dir())))
    if not moved:
        return
    path = os.path.join(data_dir(), moved[0])
    with open(path, "rb") as f:
        j.check("the set-aside file holds the damaged bytes", f.read() == whole[: len(whole) // 2])
    told = [{"path": path, "kind": "cloud_cache", "unsent": "unknown"}]
    view = j.view()
    j.check("get_view names the file, cut before its pending uploads", view.get("set_aside") == told,
            str(view.get("set_aside")))
    if screen != "board":
        j.wait_screen("board")  # the cloud's copy comes with the first refresh
    said = j.s.wait_for(f"return ({TOAST}) === arguments[0]", 15.0, ANNOUNCEMENT)
    j.check("the window announces it as the board shows", said)
    j.check("the sync indicator reads Changes set aside",
            (j.s.execute(SYNC) or [None])[0] == "Changes set aside", str(j.s.execute(SYNC)))
    j.shot("set-aside")

    # Still told after a refresh, until the user hides it.
    j.s.click(j.find("return document.querySelector('.topbar .sync')", "the sync indicator"))
    j.s.wait_for("return document.querySelector('.set-aside-dialog')?.textContent.includes(arguments[0])",
                 5.0, path)
    j.shot("set-aside-dialog")
    j.press("Hide this warning")
    j.s.wait_for(f"return (() => {{ {SYNC} }})()?.[0] === 'Saved'", 10.0)
    view = j.view()
    j.check("dismissed, get_view no longer names it", view.get("set_aside") == [], str(view.get("set_aside")))
    j.check("the set-aside file stays", os.path.exists(path))


def descendants(pid):
    """The processes below pid, by their parent links in /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold blanks.
        fields = stat[stat.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def program_pid():
    """The program that holds this journey's data folder (its first process:
    the window runs in a child of it)."""
    want = ("TAVRELLO_DATA_DIR=" + data_dir()).encode()
    for name in sorted(os.listdir("/proc"), key=lambda n: int(n) if n.isdigit() else 0):
        if not name.isdigit() or comm(name) != "tavrello":
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(name)
        except OSError:
            continue
    return None


def web_processes(pid):
    return [p for p in descendants(pid) if comm(p).startswith("WebKitWebProces")]


def page_process(j):
    signed_in_on_board(j)
    pid = program_pid()
    web = web_processes(pid) if pid else []
    j.check("the page's web process is found below the program", len(web) == 1, f"{pid} {web}")
    if not web:
        return
    os.kill(web[0], signal.SIGKILL)
    # WebDriver's session ends with the page it drove, so the window is
    # watched from outside: a fresh page needs a web process of its own,
    # which WebKit starts only when the page is loaded again.
    fresh = []
    j.check("the window loads its page again in a new web process",
            eventually(lambda: fresh.extend(p for p in web_processes(pid) if p != web[0]) or fresh, 30.0),
            str(web_processes(pid)))
    j.check("the program goes on", program_pid() == pid)
    j.s = None
    os.kill(pid, signal.SIGTERM)
    if not eventually(folder_free, 20.0):
        raise WebDriverError("the program did not end")


# The bar above the page (GTK's warning bar, in the toolkit's default theme).
BAR_COLOUR = (241, 230, 217)
# A web view with no page drawn in it.
EMPTY_VIEW = (246, 245, 244)


class Screen:
    """The virtual display's pixels (Xvfb's -fbdir file, XWD), for what only
    the window draws: the bar above the page."""

    def __init__(self):
        self.path = os.path.join(os.environ["TAVRELLO_E2E_SCREEN_DIR"], "Xvfb_screen0")

    def read(self):
        with open(self.path, "rb") as f:
            data = f.read()
        head = struct.unpack(">25I", data[:100])
        self.data, self.width, self.height, self.stride = data, head[4], head[5], head[12]
        self.offset = head[0] + head[19] * 12
        return self

    def pixel(self, x, y):
        at = self.offset + y * self.stride + x * 4
        return self.data[at + 2], self.data[at + 1], self.data[at]

    def save_png(self, path, left, top, width, height):
        rows = []
        for y in range(top, top + height):
            row = self.data[self.offset + y * self.stride + left * 4:][:width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows.append(b"\0" + bytes(rgb))
        chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body
                                    + struct.pack(">I", zlib.crc32(kind + body)))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=10).stdout


def window_area(pid):
    """The place and size of the program's window on the screen, or None."""
    for window in x("xdotool", "search", "--onlyvisible", "--class", "Tavrello").split():
        if int(x("xdotool", "getwindowpid", window).strip() or 0) in [pid] + descendants(pid):
            geometry = x("xdotool", "getwindowgeometry", "--shell", window)
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            # A window that went between the search and this question (its process
            # ended and the program starts another) tells no geometry.
            if all(key in values for key in ("X", "Y", "WIDTH", "HEIGHT")):
                return window, int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])
    return None


def bar_shown(pid):
    """Whether the program's window shows the bar above the page."""
    area = window_area(pid)
    if area is None:
        return False
    _, left, top, _, _ = area
    return Screen().read().pixel(left + 4, top + 4) == BAR_COLOUR


def page_drawn(pid):
    """Whether the middle of the program's window holds more than the empty web view."""
    area = window_area(pid)
    if area is None:
        return False
    _, left, top, width, height = area
    return Screen().read().pixel(left + width // 2, top + height // 2) != EMPTY_VIEW


def window_process(pid):
    """The program's process that runs the window."""
    return next((p for p in descendants(pid) if comm(p) == "tavrello"), None)


def starting_page_dies(j):
    """The page's web process killed each time it starts, before its page has
    loaded: the program goes on, its window shows the bar that offers Reload,
    and Reload brings the page back. The program is started here, not by
    WebDriver, whose session would end with the first page it drove."""
    started = subprocess.Popen([j.binary], stdout=subprocess.DEVNULL)
    program = started.pid
    killed = set()
    first_window = []

    def kill_each_web_process():
        window = window_process(program)
        if window and not first_window:
            first_window.append(window)
        for web in web_processes(program):
            if web not in killed:
                killed.add(web)
                try:
                    os.kill(web, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it ended by itself meanwhile
        # Done once the bar is up and no page is loading any more.
        return bar_shown(program) and not web_processes(program)

    try:
        j.check("each web process is killed as it starts until the window shows the bar",
                eventually(lambda: started.poll() is not None or kill_each_web_process(), 60.0)
                and started.poll() is None, f"killed {sorted(killed)}, status {started.poll()}")
        window = window_process(program)
        print(f"   the window's process {first_window} -> {window}, {len(killed)} web processes killed")
        j.check("the program still runs and holds its data folder", started.poll() is None and not folder_free())
        area = window_area(program)
        j.check("its window is on the screen", area is not None)
        if area is None or started.poll() is not None:
            return
        name, left, top, width, height = area
        Screen().read().save_png(os.path.join(j.shots, f"{j.name}-1-bar.png"), left, top, width, height)

        # Reload, from the keyboard on the window: a fresh page in a web
        # process nobody kills, and the bar goes.
        x("xdotool", "windowfocus", "--sync", name)
        x("xdotool", "key", "--clearmodifiers", "alt+r")
        j.check("Reload loads the page in a new web process",
                eventually(lambda: any(p not in killed for p in web_processes(program)), 30.0))
        j.check("and the bar goes", eventually(lambda: not bar_shown(program), 30.0))
        j.check("the page is drawn in the window", eventually(lambda: page_drawn(program), 30.0))
        area = window_area(program)
        if area:
            j.check("the window is the same process's", window_process(program) == window)
            _, left, top, width, height = area
            Screen().read().save_png(os.path.join(j.shots, f"{j.name}-2-reloaded.png"), left, top, width, height)
    finally:
        if started.poll() is None:
            started.terminate()
        try:
            status = started.wait(20)
        except subprocess.TimeoutExpired:
            started.kill()
            raise WebDriverError("the program did not end")
    j.check("asked to end, the program ends as its window did", status == -signal.SIGTERM, str(status))
    j.check("and lets go of its data folder", eventually(folder_free, 20.0))


JOURNEYS = {
    "set-aside": set_aside,
    "page-process": page_process,
    "starting-page-dies": starting_page_dies,
}
