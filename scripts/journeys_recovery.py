"""Journeys of what the window does when something breaks under it: a cache
file damaged between two runs is set aside and the window says where, and a
web process that ends is replaced by a fresh page.

Each effect is checked in the program's View (get_view) and on disk, not
only on the page.
"""

import os
import signal

from e2e_journeys import WebDriverError, board_json, eventually, folder_free

NOTICE = "Local changes could not be read and were set aside in "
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
    notice = NOTICE + path + "."
    view = j.view()
    j.check("get_view names the file", view.get("set_aside") == notice, str(view.get("set_aside")))
    j.check("get_view's sync status is an error with that message",
            view["sync"] == {"state": "error", "message": notice}, str(view["sync"]))
    if screen != "board":
        j.wait_screen("board")  # the cloud's copy comes with the first refresh
    said = j.s.wait_for(f"return ({TOAST}) === arguments[0]", 15.0, notice)
    j.check("the window says so as the board shows", said)
    j.check("the sync indicator reads Sync issue with the message",
            j.s.execute(SYNC) == ["Sync issue", notice], str(j.s.execute(SYNC)))
    j.shot("set-aside")

    # Still told after a refresh, until the user dismisses it.
    j.s.click(j.find("return document.querySelector('.topbar .sync')", "the sync indicator"))
    j.s.wait_for("return document.querySelector('[role=alertdialog]')?.textContent.includes(arguments[0])",
                 5.0, notice)
    j.shot("set-aside-dialog")
    j.press("Dismiss")
    j.s.wait_for(f"return (() => {{ {SYNC} }})()?.[0] === 'Saved'", 10.0)
    view = j.view()
    j.check("dismissed, get_view no longer names it", view.get("set_aside") is None and
            view["sync"]["state"] == "synced", str(view["sync"]))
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
    """The program that holds this journey's data folder."""
    want = ("TAVRELLO_DATA_DIR=" + data_dir()).encode()
    for name in os.listdir("/proc"):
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


JOURNEYS = {
    "set-aside": set_aside,
    "page-process": page_process,
}
