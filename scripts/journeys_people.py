"""Journeys of the people controls: a board shared as view-only and accepted
from the invitations chip (edits refused), a viewer promoted to editor whose
edit reaches the owner, a mention that reaches the bell and opens its card, an
organisation made and staffed from the organisations panel, and the sync
label while the cloud service is stopped or has revoked the session. The other
user acts through the cloud service's HTTP interface; every effect is checked
in the program's View or in the service."""

import datetime
import json
import os
import signal
import socket
import sqlite3
import subprocess
import urllib.parse

from e2e_journeys import WebDriverError, board_json, eventually

KEY_ENTER = "\ue007"
KEY_ESCAPE = "\ue00c"
VIEW_ONLY = "You have view-only access to this board."

# The button whose trimmed text is arguments[0], inside the first element that
# matches arguments[1] (the whole page when it is null).
BUTTON_IN = """
const root = arguments[1] ? document.querySelector(arguments[1]) : document;
if (!root) return null;
return [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) || null;
"""
THEME = "return document.documentElement.getAttribute('data-theme')"


def shown_board(j):
    """The name of the board the top bar shows."""
    return (j.text(".topbar .board-switch") or "").strip()


def show_board(j, name):
    """Picks a board by its name in the board switcher."""
    click(j, ".topbar .board-switch")
    wait(j, "return document.querySelector('.board-row') !== null")
    j.s.click(j.find("return [...document.querySelectorAll('.board-row-main')]"
                     ".find((b) => b.querySelector('.board-row-title')?.textContent === arguments[0]) || null", name))
    wait(j, "return document.querySelector('.topbar .board-switch')?.textContent.trim() === arguments[0]", name)


def press(j, text, within=None):
    element = j.s.execute(BUTTON_IN, text, within)
    if element is None:
        raise WebDriverError(f"no button {text!r} in {within}")
    j.s.click(element)


def click(j, selector):
    j.s.click(j.find("return document.querySelector(arguments[0])", selector))


def wait(j, script, *args, timeout=10.0):
    return j.s.wait_for(script, timeout, *args)


def wait_for(j, selector, timeout=10.0):
    wait(j, "return document.querySelector(arguments[0]) !== null", selector, timeout=timeout)


def other_theme(j):
    """Switches the theme, for a screenshot in the other one."""
    before = j.s.execute(THEME)
    # A script click: the open dialog's backdrop covers the top bar.
    j.s.execute("document.querySelector(\"button[aria-label='Toggle theme']\").click()")
    wait(j, THEME + " !== arguments[0]", before)


def cloud_board(j, token, board_id, name, key, cards, members):
    data = board_json(board_id, name, key, ["To do", "Doing", "Done"], [(0, t, []) for t in cards], members)
    status, reply = j.cloud.call("POST", "boards", {"id": board_id, "data": data}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")


def invite(j, owner_token, board_id, email, role):
    status, reply = j.cloud.call("POST", f"boards/{board_id}/access", {"email": email, "role": role}, token=owner_token)
    if status != 200:
        raise WebDriverError(f"share: {status} {reply}")


def two_users(j):
    """Ann owns "Crew" in the cloud, Bob owns "Bob's plans" and is signed in in the window."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    cloud_board(j, ann_token, "crew", "Crew", "CRW", ["Fix login"], [(f"u{ann}", "Ann Lee"), (f"u{bob}", "Bob Stone")])
    cloud_board(j, bob_token, "bobs", "Bob's plans", "BOB", ["Plan"], [(f"u{bob}", "Bob Stone")])
    return (ann_token, ann), (bob_token, bob)


def cloud_cards(j, token, board_id):
    """The titles of the board's cards as the cloud service holds them."""
    status, reply = j.cloud.call("GET", f"boards/{board_id}", token=token)
    if status != 200:
        raise WebDriverError(f"cloud board {board_id}: {status} {reply}")
    return [c["title"] for c in reply["data"]["cards"]]


def view_cards(j, board_id):
    board = next((b for b in j.view()["state"]["boards"] if b["id"] == board_id), None)
    return None if board is None else [c["title"] for c in board["cards"]]


def add_card(j, list_id, title):
    """Types a card into the list's composer, the way a user adds one."""
    click(j, f".list-slot[data-list-id={list_id}] .add-card")
    wait_for(j, ".composer textarea")
    j.s.send_keys(j.find("return document.querySelector(arguments[0])", ".composer textarea"), title + KEY_ENTER)


def toast(j):
    return wait(j, "return document.querySelector('.toast')?.textContent")


def people_share_view_only(j):
    """Ann shares a board with Bob as viewer; Bob accepts from the chip, may only view it
    (an edit is refused with its toast) and leaves it."""
    (ann_token, _), _ = two_users(j)
    invite(j, ann_token, "crew", "bob@example.com", "viewer")
    j.start()
    j.sign_in("bob@example.com", expect="board")
    wait_for(j, ".invite-chip")
    j.check("the chip counts the invite", j.text(".invite-chip").strip() == "1 invite", repr(j.text(".invite-chip")))
    j.shot("invite-chip")

    click(j, ".invite-chip")
    wait(j, "return [...document.querySelectorAll('.people.invites li')].some((li) => li.textContent.includes('Crew'))")
    j.check("the invite names the board, the level and who sent it",
            "Board · can view · from Ann Lee" in j.text(".people.invites li"), j.text(".people.invites li"))
    j.shot("invites-panel")
    press(j, "Accept", ".share-modal")
    j.check("accepting brings the board, view only",
            eventually(lambda: j.view()["meta"].get("crew", {}).get("role") == "viewer"))
    wait(j, "return document.querySelector('.invite-chip') === null")
    j.check("no invite is left", j.view()["invite_count"] == 0)
    wait(j, "return document.querySelector('.people.invites') === null && document.body.textContent.includes('No invites right now')")
    click(j, ".share-modal button[aria-label=Close]")
    wait(j, "return document.querySelector('.share-modal') === null")

    show_board(j, "Crew")
    j.check("the top bar marks the board view only", j.text(".topbar .ro-badge") == "View only",
            repr(j.text(".topbar .ro-badge")))
    add_card(j, "crew-l0", "Sneak in")
    got = toast(j)
    j.check("an edit is refused with the view-only toast", got == VIEW_ONLY, repr(got))
    j.shot("view-only-refused")
    j.s.send_keys(j.find("return document.querySelector(arguments[0])", ".composer textarea"), KEY_ESCAPE)
    j.check("nothing changed in the View or in the cloud",
            view_cards(j, "crew") == ["Fix login"] and cloud_cards(j, ann_token, "crew") == ["Fix login"])

    click(j, ".people-btn")
    wait(j, "return document.querySelector('.share-modal .people li') !== null")
    body = j.text(".share-modal")
    j.check("a viewer sees the owner, themselves and the hint, and no invite form",
            "Ann Lee" in body and "Bob Stone (you)" in body and "Only the owner can invite people." in body
            and j.s.execute("return document.querySelector('.share-add') === null"), body)
    j.shot("share-viewer-dark")
    other_theme(j)
    j.shot("share-viewer-light")

    press(j, "Leave this board", ".share-modal")
    wait_for(j, "[role=alertdialog]")
    press(j, "Leave board", "[role=alertdialog]")
    j.check("leaving takes the board away", eventually(lambda: "crew" not in j.view()["meta"]))
    _, access = j.cloud.call("GET", "boards/crew/access", token=ann_token)
    j.check("the cloud no longer lists Bob", [p["email"] for p in access["people"]] == [], json.dumps(access))


def people_bell_mention(j):
    """A mention from Ann shows in Bob's bell; clicking it opens the card and marks it read."""
    (ann_token, _), (bob_token, bob) = two_users(j)
    invite(j, ann_token, "crew", "bob@example.com", "editor")
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    for i in invites["invites"]:
        j.cloud.call("POST", f"invites/{i['id']}/accept", token=bob_token)
    j.start()
    j.sign_in("bob@example.com", expect="board")
    card_id = "crew-c0"
    status, reply = j.cloud.call("POST", "notifications", {
        "kind": "mention", "board_id": "crew", "card_id": card_id, "card_label": "CRW-1 Fix login",
        "excerpt": "@Bob Stone <b>please</b> look", "user_ids": [bob]}, token=ann_token)
    if status != 201:
        raise WebDriverError(f"notification: {status} {reply}")

    click(j, ".bell")
    wait(j, "return document.querySelector('.popover .notif') !== null")
    line = j.text(".popover .notif")
    j.check("the bell lists the mention with its excerpt as text",
            line.startswith("Ann Lee mentioned you on CRW-1 Fix login“@Bob Stone <b>please</b> look”Crew · "), line)
    j.shot("bell-dark")
    click(j, ".popover .notif")
    wait_for(j, ".card-modal")
    j.check("the card opens on its board",
            shown_board(j) == "Crew"
            and "Fix login" in j.text(".card-modal"))

    def read():
        _, got = j.cloud.call("GET", "notifications", token=bob_token)
        return [n["read"] for n in got["notifications"]] == [True]
    j.check("the notification is marked read in the cloud", eventually(read))
    j.shot("card-from-bell")


def people_orgs(j):
    """Ann makes an organisation from the account menu and invites Bob as a viewer;
    on a board of the organisation she then lets him edit."""
    ann_token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, _ = j.cloud.sign_up("Bob Stone", "bob@example.com")
    cloud_board(j, ann_token, "crew", "Crew", "CRW", ["Fix login"], [])
    j.start()
    j.sign_in("ann@example.com", expect="board")
    click(j, ".account-btn")
    wait_for(j, ".popover .account-head")
    j.shot("account-menu")
    press(j, "Organizations", ".popover")
    wait_for(j, ".orgs-modal .org-create")
    j.check("without organisations the panel opens on the creation form, without Cancel",
            j.s.execute(BUTTON_IN, "Cancel", ".orgs-modal") is None)
    j.s.send_keys(j.find("return document.querySelector(arguments[0])", "input[placeholder='Organization name']"), "Acme")
    press(j, "Create organization", ".orgs-modal")
    wait(j, "return document.body.textContent.includes('Created. Invite the people')")
    j.check("the organisation is in the View", [o["name"] for o in j.view()["orgs"]] == ["Acme"])
    org_id = j.view()["orgs"][0]["id"]

    field = j.find("return document.querySelector(arguments[0])", ".orgs-modal input[placeholder='Invite by email']")
    j.s.send_keys(field, "bob@example.com")
    j.s.execute("const s = document.querySelector('.orgs-modal select[aria-label=Role]');"
                "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
                "set.call(s, 'viewer'); s.dispatchEvent(new Event('change', {bubbles: true}));")
    press(j, "Invite", ".orgs-modal")
    wait(j, "return document.querySelector('.orgs-modal .share-sent')?.textContent === 'Invite sent to bob@example.com.'")
    _, members = j.cloud.call("GET", f"orgs/{org_id}/members", token=ann_token)
    j.check("the cloud holds the invite as viewer",
            [(i["email"], i["role"]) for i in members["invites"]] == [("bob@example.com", "viewer")], json.dumps(members))
    wait(j, "return [...document.querySelectorAll('.orgs-modal .people li.pending')].length === 1")
    j.shot("orgs-dark")
    other_theme(j)
    j.shot("orgs-light")

    # Bob joins; on a board of the organisation Ann gives him a level of his own.
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    j.cloud.call("POST", f"invites/{invites['invites'][0]['id']}/accept", token=bob_token)
    data = board_json("plans", "Acme plans", "ACM", ["To do"], [(0, "Hire", [])], [])
    status, reply = j.cloud.call("POST", "boards", {"id": "plans", "data": data, "org_id": org_id}, token=ann_token)
    if status != 201:
        raise WebDriverError(f"organisation board: {status} {reply}")
    click(j, ".orgs-modal button[aria-label=Close]")
    j.check("the organisation's board reaches the window",
            eventually(lambda: "plans" in j.view()["meta"], 20.0))
    show_board(j, "Acme plans")
    click(j, ".people-btn")
    wait_for(j, ".share-modal .share-add")
    j.check("the panel speaks of the organisation",
            j.text(".share-modal .share-scope").startswith("Belongs to Acme. Everyone in it can open this board")
            and j.s.execute("return document.querySelector('.share-modal input[type=email]').placeholder")
            == "Email of a Acme member", j.text(".share-modal .share-scope"))
    j.s.send_keys(j.find("return document.querySelector(arguments[0])", ".share-modal input[type=email]"),
                  "bob@example.com")
    press(j, "Set", ".share-modal")
    wait(j, "return document.querySelector('.share-sent')?.textContent === 'Updated bob@example.com.'")
    _, bob_boards = j.cloud.call("GET", "boards", token=bob_token)
    j.check("Bob may edit that board alone",
            [(b["id"], b["role"]) for b in bob_boards["boards"]] == [("plans", "editor")], json.dumps(bob_boards))
    wait(j, "return document.querySelector('.share-modal select[aria-label=\"What Bob Stone can do\"]')"
         "?.value === 'editor'")
    j.shot("org-board-level-light")
    other_theme(j)
    j.shot("org-board-level-dark")


def people_share_owner(j):
    """Ann invites Bob by e-mail from the People panel, then makes him a viewer."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, _ = j.cloud.sign_up("Bob Stone", "bob@example.com")
    cloud_board(j, ann_token, "crew", "Crew", "CRW", ["Fix login"], [(f"u{ann}", "Ann Lee")])
    j.start()
    j.sign_in("ann@example.com", expect="board")
    click(j, ".people-btn")
    wait_for(j, ".share-modal .share-add")
    field = j.find("return document.querySelector(arguments[0])", ".share-modal input[type=email]")
    j.check("the address field takes the focus", j.s.execute("return document.activeElement") == field)
    j.s.send_keys(field, "bob@example.com")
    press(j, "Invite", ".share-modal")
    wait(j, "return (document.querySelector('.share-sent')?.textContent ?? '').startsWith('Invite sent to bob@example.com.')")
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    j.check("Bob has the invite as editor",
            [(i["board_id"], i["role"]) for i in invites["invites"]] == [("crew", "editor")], json.dumps(invites))
    j.cloud.call("POST", f"invites/{invites['invites'][0]['id']}/accept", token=bob_token)

    # Inviting him again once he is on the board changes his level.
    j.s.send_keys(field, "bob@example.com")
    j.s.execute("const s = document.querySelector('.share-modal select[aria-label=\"What they can do\"]');"
                "const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;"
                "set.call(s, 'viewer'); s.dispatchEvent(new Event('change', {bubbles: true}));")
    press(j, "Invite", ".share-modal")
    wait(j, "return document.querySelector('.share-sent')?.textContent === 'Updated bob@example.com.'")
    _, access = j.cloud.call("GET", "boards/crew/access", token=ann_token)
    j.check("the cloud holds Bob as viewer",
            [(p["email"], p["role"]) for p in access["people"]] == [("bob@example.com", "viewer")], json.dumps(access))
    wait(j, "return document.querySelector('.share-modal select[aria-label=\"What Bob Stone can do\"]')?.value === 'viewer'")
    j.shot("share-owner-dark")
    other_theme(j)
    j.shot("share-owner-light")


def people_welcome_invite(j):
    """A user without boards accepts an invitation on the welcome screen and lands on the board."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    j.cloud.sign_up("Bob Stone", "bob@example.com")
    cloud_board(j, ann_token, "crew", "Crew", "CRW", ["Fix login"], [(f"u{ann}", "Ann Lee")])
    invite(j, ann_token, "crew", "bob@example.com", "editor")
    j.start()
    j.sign_in("bob@example.com", expect="welcome")
    wait(j, "return [...document.querySelectorAll('.empty-invites li')].some((li) => li.textContent.includes('Crew'))")
    j.check("the welcome screen shows the invitation", "You've been invited" in j.text(".empty-invites"))
    j.shot("welcome-invites")
    press(j, "Accept", ".empty-invites")
    j.check("accepting moves to the board screen", j.wait_screen("board") == "board")
    j.check("the board is in the View as editor", j.view()["meta"].get("crew", {}).get("role") == "editor")


def shown_notifications():
    """The desktop notifications the session's notification daemon has shown: (summary, body)."""
    out = subprocess.run(["dunstctl", "history"], capture_output=True, text=True, timeout=10)
    if out.returncode != 0:
        return []
    found = []
    for group in json.loads(out.stdout).get("data", []):
        for n in group:
            found.append((n.get("summary", {}).get("data", ""), n.get("body", {}).get("data", "")))
    return found


def people_due_popup(j):
    """A card of the user due within the hour pops up one desktop notification, as plain text."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    data = board_json("crew", "Crew", "CRW", ["To do"], [(0, "Fix <b>login</b>", [f"u{ann}"])], [(f"u{ann}", "Ann Lee")])
    due = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=20)
    data["cards"][0]["due_date"] = due.strftime("%Y-%m-%dT%H:%M:%S.000Z")
    status, reply = j.cloud.call("POST", "boards", {"id": "crew", "data": data}, token=ann_token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")
    wait(j, "return document.querySelector('.bell')?.getAttribute('aria-label') === '1 unread notification'")
    popped = []

    def arrived():
        popped[:] = [n for n in shown_notifications() if n[0] == "Due soon"]
        return bool(popped)
    j.check("the due card pops up a desktop notification", eventually(arrived), repr(shown_notifications()))
    if popped:
        # The daemon keeps the body as it was handed over: escaped, so no tag was read as markup.
        body = popped[0][1].replace("&lt;", "<").replace("&gt;", ">")
        # The minutes left are those when it popped up: a slow start of the
        # window leaves fewer than the 20 the card was given.
        left = (due - datetime.datetime.now(datetime.timezone.utc)).total_seconds() / 60
        j.check("its text names the card as typed, tags included",
                body in {f"CRW-1 Fix <b>login</b> · due in {m} min" for m in range(int(left) - 1, 21)},
                repr(popped[0]))
    keys = j.s.execute("return JSON.parse(localStorage.getItem('tv.duePopped') ?? '[]')")
    j.check("the pop-up is remembered", len(keys) == 1 and keys[0].startswith("crew-c0|"), repr(keys))

    click(j, ".bell")
    wait(j, "return document.querySelector('.popover .notif.due') !== null")
    j.check("the bell lists the card under Due and counts it seen",
            j.text(".popover .notif.due").startswith("CRW-1 Fix <b>login</b> is due soonCrew · due in ")
            and j.s.execute("return document.querySelector('.bell').getAttribute('aria-label')") == "Notifications")
    j.shot("bell-due-dark")
    j.check("a restart pops nothing again", j.restart() == "board")
    # A second pop-up would be asked for on the first drawing; a round trip to
    # the cloud from the opened bell comes after it.
    click(j, ".bell")
    wait(j, "return document.querySelector('.popover .notif-empty') === null && document.querySelector('.popover') !== null")
    j.check("still one pop-up", len([n for n in shown_notifications() if n[0] == "Due soon"]) == 1)


def people_promote_editor(j):
    """Bob views Ann's board; Ann makes him an editor and his edit in the window reaches her."""
    (ann_token, _), (bob_token, _) = two_users(j)
    invite(j, ann_token, "crew", "bob@example.com", "viewer")
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    j.cloud.call("POST", f"invites/{invites['invites'][0]['id']}/accept", token=bob_token)
    j.start()
    j.sign_in("bob@example.com", expect="board")
    show_board(j, "Crew")
    wait(j, "return document.querySelector('.topbar .ro-badge') !== null")

    # Ann changes his level; the window learns it at its next refresh.
    invite(j, ann_token, "crew", "bob@example.com", "editor")
    wait(j, "return document.querySelector('.topbar .ro-badge') === null", timeout=20.0)
    j.check("the View holds Bob as editor", j.view()["meta"]["crew"]["role"] == "editor")
    add_card(j, "crew-l0", "Ship it")
    j.check("the card is in the View", eventually(lambda: view_cards(j, "crew") == ["Fix login", "Ship it"]))
    j.check("the edit reaches Ann through the cloud",
            eventually(lambda: cloud_cards(j, ann_token, "crew") == ["Fix login", "Ship it"]),
            repr(cloud_cards(j, ann_token, "crew")))
    wait(j, "return document.querySelector('.sync')?.classList.contains('synced')")
    _, boards = j.cloud.call("GET", "boards", token=ann_token)
    crew = next(b for b in boards["boards"] if b["id"] == "crew")
    j.check("the cloud names Bob as the last to change it", crew["updated_by_name"] == "Bob Stone", json.dumps(crew))
    j.s.send_keys(j.find("return document.querySelector(arguments[0])", ".composer textarea"), KEY_ESCAPE)
    j.shot("promoted-edit-dark")
    other_theme(j)
    j.shot("promoted-edit-light")


class Service:
    """The journey's cloud service: stopped, and started again on its port and
    data folder by the journey, which then also stops it."""

    def __init__(self, j):
        self.origin = j.cloud.origin
        self.port = urllib.parse.urlsplit(self.origin).port
        self.pid = int(os.environ["TAVRELLO_E2E_CLOUD_PID"])
        self.program = os.environ["TAVRELLO_E2E_CLOUD_PROGRAM"]
        self.data = os.environ["TAVRELLO_E2E_CLOUD_DATA"]
        self.process = None

    def answers(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process = None
        elif self.pid is not None:
            os.kill(self.pid, signal.SIGTERM)
            self.pid = None  # once ended, its id may go to another process
        if not eventually(lambda: not self.answers(), 10.0):
            raise WebDriverError("the cloud service did not stop")

    def start(self):
        log = open(os.path.join(self.data, "restarted.log"), "ab")
        self.process = subprocess.Popen(
            [self.program, "--listen", f"127.0.0.1:{self.port}", "--data", self.data, "--password-cost", "minimum"],
            stdout=log, stderr=subprocess.STDOUT)
        log.close()
        if not eventually(self.answers, 10.0):
            raise WebDriverError("the cloud service did not start again")

    def revoke_sessions(self, user_id):
        """Revokes every session of the user, as the service's operator would."""
        db = sqlite3.connect(os.path.join(self.data, "tavrello-cloud.sqlite3"), timeout=10)
        try:
            with db:
                db.execute("DELETE FROM sessions WHERE user_id = ?", (user_id,))
        finally:
            db.close()

    def close(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=10)


def people_sync_offline(j):
    """The sync label while the cloud service is stopped and once it is back, and
    what a session revoked by the service does: the user is signed out."""
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    service = Service(j)
    try:
        cloud_board(j, bob_token, "bobs", "Bob's plans", "BOB", ["Plan"], [(f"u{bob}", "Bob Stone")])
        j.start()
        j.sign_in("bob@example.com", expect="board")
        wait(j, "return document.querySelector('.sync.synced')?.textContent === 'Saved'")

        service.stop()
        # The next refresh finds the service out of reach.
        got = wait(j, "const s = document.querySelector('.sync.offline'); return s && [s.textContent, s.title]",
                   timeout=20.0)
        j.check("the label reads Offline with the reason as its tooltip",
                got == ["Offline", "Offline: showing your boards from this PC."], repr(got))
        j.check("the View is offline", j.view()["sync"]["state"] == "offline")
        click(j, ".sync")
        j.check("a click shows the reason", toast(j) == "Offline: showing your boards from this PC.")
        j.shot("offline-dark")
        other_theme(j)
        j.shot("offline-light")

        service.start()
        wait(j, "return document.querySelector('.sync.synced')?.textContent === 'Saved'", timeout=20.0)
        j.check("back online the label reads Saved again", j.view()["sync"] == {"state": "synced", "message": None},
                json.dumps(j.view()["sync"]))

        service.revoke_sessions(bob)
        j.check("a revoked session signs the user out at the next refresh", j.wait_screen("sign-in", 20.0) == "sign-in")
        sync = j.view()["sync"]
        j.check("the View says why", j.view()["user"] is None
                and sync == {"state": "error", "message": "You were signed out. Sign in again."}, json.dumps(sync))
        j.shot("revoked-light")
    finally:
        service.close()


JOURNEYS = {
    "people-due-popup": people_due_popup,
    "people-share-owner": people_share_owner,
    "people-welcome-invite": people_welcome_invite,
    "people-share-view-only": people_share_view_only,
    "people-bell-mention": people_bell_mention,
    "people-orgs": people_orgs,
    "people-promote-editor": people_promote_editor,
    "people-sync-offline": people_sync_offline,
}
