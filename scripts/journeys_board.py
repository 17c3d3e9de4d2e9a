#!/usr/bin/env python3
"""Journeys through the board view: lists, card tiles and drag and drop.

Every edit is checked in the program's View (get_view), not only on the page.
Each journey's end state is saved in both themes.
"""

import json

from e2e_journeys import WebDriverError, board_json, eventually
from webdriver_client import ELEMENT

BOARD_ID = "plan"

# Key codes of the WebDriver key actions.
KEY_F2 = "\ue032"
KEY_DELETE = "\ue017"
KEY_ENTER = "\ue007"
KEY_ESCAPE = "\ue00c"

# WebKitWebDriver's pointer actions start a native drag but never send
# dragover or drop, so a drag is played in the page instead: dragstart on the
# source, dragover twice (the second after a frame, once the drop slot is
# drawn) and drop on the target at the given point, then dragend on the
# source, all sharing one DataTransfer as a real drag does.
DRAG = """
const [source, target, x, y, done] = arguments;
const dt = new DataTransfer();
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const fire = (el, type, cx, cy) => el.dispatchEvent(new DragEvent(type, {
  bubbles: true, cancelable: true, composed: true, dataTransfer: dt, clientX: cx, clientY: cy }));
(async () => {
  const r = source.getBoundingClientRect();
  fire(source, 'dragstart', r.left + 12, r.top + 12);
  await frame();
  // A drag sends dragover again and again while the pointer rests, and the
  // page may take its aim only from a later one when its renders lag: the
  // target marked (a list, or the slot where a list would land) shows it has.
  const aimed = () => document.querySelector('.list.drop-target, .list-slot.drop-before') !== null;
  for (let i = 0; i < 2 || (i < 200 && !aimed()); i += 1) {
    fire(target, 'dragover', x, y);
    await frame();
  }
  const slot = document.querySelector('.drop-slot, .list-slot.drop-before') !== null;
  fire(target, 'drop', x, y);
  fire(source, 'dragend', x, y);
  await frame();
  done(slot);
})();
"""

# The first half of a drag, left open so the screen shows its indicators;
# ended with END_DRAG.
HOLD = """
const [source, target, x, y, done] = arguments;
const dt = new DataTransfer();
window.__heldDrag = { source, dt };
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const fire = (el, type) => el.dispatchEvent(new DragEvent(type, {
  bubbles: true, cancelable: true, composed: true, dataTransfer: dt, clientX: x, clientY: y }));
(async () => {
  fire(source, 'dragstart');
  await frame();
  fire(target, 'dragover');
  await frame();
  fire(target, 'dragover');
  await frame();
  done(null);
})();
"""

END_DRAG = """
const { source, dt } = window.__heldDrag;
document.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: dt }));
return document.querySelector('.drop-slot, .drop-target, .dragging, .lifted') === null;
"""


def card(i, list_id, title, **over):
    c = {
        "id": f"c{i}", "number": i, "list_id": list_id, "title": title, "description": "",
        "tag_ids": [], "member_ids": [], "start_date": None, "due_date": None, "priority": "none",
        "kind": None, "completed": False, "completed_at": None, "archived": False,
        "overdue_fired": False, "checklists": [], "comments": [], "activity": [],
        "created_at": f"2026-01-05T09:{i:02d}:00Z",
    }
    c.update(over)
    return c


def seed_board(j, lists, cards, **over):
    """Puts one board on the cloud for a new account and opens the program on it."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    board = board_json(BOARD_ID, "Launch plan", "LP", [], [])
    board["lists"] = [{"id": lid, "name": name, "archived": False, "color": None, "sort": sort}
                      for lid, name, sort in lists]
    board["cards"] = cards
    board["next_number"] = len(cards) + 1
    board.update(over)
    status, reply = j.cloud.call("POST", "boards", {"id": BOARD_ID, "data": board}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")
    j.s.wait_for("return document.querySelectorAll('.list-slot[data-list-id]').length === arguments[0]",
                 15.0, len(lists))


def board(j):
    return next(b for b in j.view()["state"]["boards"] if b["id"] == BOARD_ID)


def wait_board(j, condition, what):
    """Waits until the View's board satisfies the condition; checks it either way."""
    j.check(what, eventually(lambda: condition(board(j)), 10.0), json.dumps(board(j)["lists"])[:400])


def order(b, list_id):
    return [c["title"] for c in b["cards"] if c["list_id"] == list_id and not c["archived"]]


def q(j, selector):
    """The first element matching a CSS selector."""
    return j.find("return document.querySelector(arguments[0])", selector)


def tile(j, title):
    return j.find("return [...document.querySelectorAll('.card')]"
                  ".find((c) => c.querySelector('.card-title')?.textContent === arguments[0]) || null", title)


def in_menu(j, text):
    """An entry of the open popover, menu or flyout by its text."""
    return j.find("return [...document.querySelectorAll('.popover button')]"
                  ".find((b) => b.textContent.trim() === arguments[0]) || null", text)


def actions(j, *sources):
    j.s._call("POST", f"/session/{j.s.id}/actions", {"actions": list(sources)})
    j.s._call("DELETE", f"/session/{j.s.id}/actions")


def hover(j, element):
    actions(j, {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: element[ELEMENT]}, "x": 0, "y": 0}]})


def right_click(j, element):
    actions(j, {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: element[ELEMENT]}, "x": 0, "y": 0},
        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]})


def key(j, k):
    actions(j, {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": k},
                                                            {"type": "keyUp", "value": k}]})


def shots(j, what):
    """The screen in the dark theme, then in the light one."""
    for theme in ("dark", "light"):
        j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", theme)
        j.shot(f"{what}-{theme}")
    j.s.execute("document.documentElement.setAttribute('data-theme', 'dark')")


def list_actions(j, list_id):
    j.s.click(q(j, f".list-slot[data-list-id='{list_id}'] button[aria-label='List actions']"))
    j.s.wait_for("return document.querySelector('.popover') !== null", 5.0)


def lists(j):
    """Adding, renaming, colouring, sorting, archiving and deleting lists."""
    seed_board(j, [("l1", "To do", None), ("l2", "Doing", None)],
               [card(1, "l1", "Write the brief"), card(2, "l1", "Book the room"), card(3, "l2", "Draft slides")])

    j.press("Add another list")
    field = q(j, ".add-list-form input")
    j.s.send_keys(field, "Review" + KEY_ENTER)
    wait_board(j, lambda b: [l["name"] for l in b["lists"]] == ["To do", "Doing", "Review"], "a list is added")
    j.s.wait_for("return document.querySelector('.add-list-form input')?.value === ''", 5.0)
    j.check("the form stays open and empty for the next list",
            j.s.execute("return document.activeElement === document.querySelector('.add-list-form input')"))
    j.s.send_keys(q(j, ".add-list-form input"), KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.add-list-form') === null", 5.0)

    review = next(l["id"] for l in board(j)["lists"] if l["name"] == "Review")
    j.s.click(q(j, f".list-slot[data-list-id='{review}'] .list-title"))
    title = q(j, ".list-title-input")
    # The field opens with its whole text selected: typing replaces it.
    j.s.send_keys(title, "Ready for review" + KEY_ENTER)
    wait_board(j, lambda b: any(l["name"] == "Ready for review" for l in b["lists"]), "a list is renamed in place")

    list_actions(j, "l2")
    j.s.click(q(j, ".popover .swatch[aria-label='#3ecf8e']"))
    wait_board(j, lambda b: b["lists"][1]["color"] == "#3ecf8e", "a list takes a colour")
    j.s.click(in_menu(j, "Priority"))
    wait_board(j, lambda b: b["lists"][1]["sort"] == {"key": "priority", "dir": "desc"},
               "a list is sorted by priority, high first")
    j.s.wait_for("return document.querySelector('.list-slot[data-list-id=l2] .sort-chip') !== null", 5.0)
    j.check("the menu stays open and marks the sort", j.s.execute(
        "return [...document.querySelectorAll('.popover .menu > button.sel')].map((b) => b.textContent)")
        == ["PriorityHigh → Low"])
    shots(j, "list-menu")
    j.s.click(in_menu(j, "Remove color"))
    wait_board(j, lambda b: b["lists"][1]["color"] is None, "the colour is removed")
    j.s.click(q(j, "button.sort-chip"))
    wait_board(j, lambda b: b["lists"][1]["sort"] == {"key": "priority", "dir": "asc"}, "the sort chip flips it")

    list_actions(j, review)
    j.s.click(in_menu(j, "Archive list"))
    wait_board(j, lambda b: next(l for l in b["lists"] if l["id"] == review)["archived"], "a list is archived")
    j.s.wait_for("return document.querySelectorAll('.list-slot[data-list-id]').length === 2", 5.0)

    list_actions(j, "l1")
    j.s.click(in_menu(j, "Delete list"))
    dialog = j.s.wait_for("return document.querySelector('[role=alertdialog]')?.textContent", 5.0)
    j.check("the delete confirmation names the list and its cards",
            "Delete “To do”?" in dialog and "its 2 card(s)" in dialog, dialog)
    shots(j, "delete-list-confirm")
    j.press("Delete list")
    wait_board(j, lambda b: [l["id"] for l in b["lists"]] == ["l2", review]
               and all(c["list_id"] != "l1" for c in b["cards"]), "a list is deleted with its cards")
    j.s.wait_for("return document.querySelectorAll('.list-slot[data-list-id]').length === 1", 5.0)
    shots(j, "lists-end")


def tiles(j):
    """The composer, F2, Delete with its toast, the quick checklist and the card menu."""
    seed_board(j, [("l1", "To do", None), ("l2", "Doing", None)], [
        card(1, "l1", "Write the brief", priority="high", due_date="2026-01-20T17:00:00Z",
             description="Two pages", checklists=[{"id": "k1", "title": "Steps", "items": [
                 {"id": "i1", "text": "Outline", "done": True}, {"id": "i2", "text": "Draft", "done": False}]}]),
        card(2, "l1", "Book the room"),
        card(3, "l2", "Draft slides"),
    ])

    j.s.click(q(j, ".list-slot[data-list-id=l2] .add-card"))
    area = q(j, ".composer textarea")
    j.s.send_keys(area, "Print handouts" + KEY_ENTER)
    wait_board(j, lambda b: order(b, "l2") == ["Draft slides", "Print handouts"], "the composer adds a card")
    j.s.wait_for("return document.activeElement === document.querySelector('.composer textarea')", 5.0)
    j.s.send_keys(q(j, ".composer textarea"), "Send invites" + KEY_ENTER)
    wait_board(j, lambda b: order(b, "l2") == ["Draft slides", "Print handouts", "Send invites"],
               "the composer stays open for the next card")
    j.s.send_keys(q(j, ".composer textarea"), KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.composer') === null", 5.0)

    hover(j, tile(j, "Book the room"))
    key(j, KEY_F2)
    box = j.s.wait_for("return document.querySelector('.rename-box')", 5.0)
    j.s.send_keys(box, "Book the big room" + KEY_ENTER)
    wait_board(j, lambda b: order(b, "l1") == ["Write the brief", "Book the big room"], "F2 renames the card in place")

    hover(j, tile(j, "Send invites"))
    key(j, KEY_DELETE)
    toast = j.s.wait_for("return document.querySelector('.toast')?.textContent", 5.0)
    j.check("Delete archives the card with its toast",
            toast == "Card archived — restore it from Settings → Archive", repr(toast))
    wait_board(j, lambda b: next(c for c in b["cards"] if c["title"] == "Send invites")["archived"],
               "the hovered card is archived")

    j.s.click(q(j, ".card[data-card-id=c1] button[title='Show checklist']"))
    j.s.wait_for("return document.querySelector('.quick-check') !== null", 5.0)
    j.s.click(j.find("return [...document.querySelectorAll('.qc-item')]"
                     ".find((l) => l.textContent === 'Draft')?.querySelector('input') || null", ""))
    wait_board(j, lambda b: b["cards"][0]["checklists"][0]["items"][1]["done"], "the quick checklist ticks an item")
    j.s.wait_for("return document.querySelector('.card[data-card-id=c1] .badge.all-done') !== null", 5.0)
    shots(j, "quick-checklist")
    key(j, KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.quick-check') === null", 5.0)

    right_click(j, tile(j, "Draft slides"))
    j.s.wait_for("return document.querySelector('.popover.ctx') !== null", 5.0)
    hover(j, in_menu(j, "Move to"))
    j.s.wait_for("return document.querySelector('.flyout') !== null", 5.0)
    shots(j, "card-menu")
    j.s.click(j.find("return [...document.querySelectorAll('.flyout button')]"
                     ".find((b) => b.textContent === 'To do') || null", ""))
    wait_board(j, lambda b: order(b, "l1") == ["Write the brief", "Book the big room", "Draft slides"],
               "'Move to' puts the card at the end of the other list")

    right_click(j, tile(j, "Draft slides"))
    j.s.click(j.s.wait_for("return [...document.querySelectorAll('.popover.ctx button')]"
                           ".find((b) => b.textContent === 'Mark complete') || null", 5.0))
    wait_board(j, lambda b: next(c for c in b["cards"] if c["title"] == "Draft slides")["completed"],
               "the card menu completes the card")
    right_click(j, tile(j, "Book the big room"))
    j.s.click(j.s.wait_for("return [...document.querySelectorAll('.popover.ctx button')]"
                           ".find((b) => b.textContent === 'Delete permanently') || null", 5.0))
    j.s.wait_for("return document.querySelector('[role=alertdialog]') !== null", 5.0)
    j.press("Delete card")
    wait_board(j, lambda b: all(c["title"] != "Book the big room" for c in b["cards"]),
               "'Delete permanently' deletes the card once confirmed")
    j.s.wait_for("return document.querySelector('.toast') === null", 10.0)
    shots(j, "tiles-end")


def drag(j, source, target, x, y):
    return j.s.execute_async(DRAG, source, target, x, y)


def point(j, element, where):
    """A point over an element: its upper quarter ("top"), or 20 px under its bottom ("below")."""
    r = j.s.execute("const r = arguments[0].getBoundingClientRect();"
                    "return [r.left + r.width / 2, r.top, r.bottom, r.height]", element)
    return r[0], (r[1] + r[3] / 4 if where == "top" else r[2] + 20)


def drag_drop(j):
    """Cards within a list, across lists, to the end, into a sorted list; a list reordered."""
    seed_board(j, [("l1", "To do", None), ("l2", "Doing", None),
                   ("l3", "Done", {"key": "title", "dir": "asc"})], [
        card(1, "l1", "Alpha"), card(2, "l1", "Bravo"), card(3, "l1", "Charlie"),
        card(4, "l2", "Delta"), card(5, "l2", "Echo"),
        card(6, "l3", "Kilo"), card(7, "l3", "Lima"),
    ])

    x, y = point(j, tile(j, "Echo"), "top")
    j.s.execute_async(HOLD, tile(j, "Bravo"), q(j, ".list-slot[data-list-id=l2]"), x, y)
    shots(j, "dragging")
    j.check("a drag that ends outside a target clears every indicator and sends nothing",
            j.s.execute(END_DRAG) and order(board(j), "l1") == ["Alpha", "Bravo", "Charlie"])

    x, y = point(j, tile(j, "Alpha"), "top")
    slot = drag(j, tile(j, "Charlie"), q(j, ".list-slot[data-list-id=l1]"), x, y)
    j.check("a slot shows where the card would land", slot is True)
    wait_board(j, lambda b: order(b, "l1") == ["Charlie", "Alpha", "Bravo"], "a card moves up within its list")

    x, y = point(j, tile(j, "Echo"), "top")
    drag(j, tile(j, "Alpha"), q(j, ".list-slot[data-list-id=l2]"), x, y)
    wait_board(j, lambda b: order(b, "l1") == ["Charlie", "Bravo"] and order(b, "l2") == ["Delta", "Alpha", "Echo"],
               "a card moves into another list before the tile under the pointer")

    x, y = point(j, tile(j, "Echo"), "below")
    drag(j, tile(j, "Charlie"), q(j, ".list-slot[data-list-id=l2]"), x, y)
    wait_board(j, lambda b: order(b, "l2") == ["Delta", "Alpha", "Echo", "Charlie"],
               "a card dropped below the last tile goes to the end")

    x, y = point(j, tile(j, "Kilo"), "top")
    slot = drag(j, tile(j, "Bravo"), q(j, ".list-slot[data-list-id=l3]"), x, y)
    j.check("a sorted list shows no slot", slot is False)
    wait_board(j, lambda b: order(b, "l3") == ["Kilo", "Lima", "Bravo"],
               "a card dropped into a sorted list joins the end of its stored order")
    shown = j.s.execute("return [...document.querySelectorAll('.list-slot[data-list-id=l3] .card-title')]"
                        ".map((t) => t.textContent)")
    j.check("the sorted list shows the card where the sort puts it", shown == ["Bravo", "Kilo", "Lima"], repr(shown))

    head = q(j, ".list-slot[data-list-id=l3] .list-head")
    x, y = point(j, q(j, ".list-slot[data-list-id=l1]"), "top")
    slot = drag(j, head, q(j, ".list-slot[data-list-id=l1]"), x - 140, y)
    j.check("the list slot where the list would land is marked", slot is True)
    wait_board(j, lambda b: [l["id"] for l in b["lists"]] == ["l3", "l1", "l2"], "a list moves before the first list")

    head = q(j, ".list-slot[data-list-id=l3] .list-head")
    add = q(j, "button.add-list")
    x, y = point(j, add, "top")
    drag(j, head, add, x, y)
    wait_board(j, lambda b: [l["id"] for l in b["lists"]] == ["l1", "l2", "l3"],
               "a list dropped right of the last list goes to the end")
    j.check("no drop indicator stays behind",
            j.s.execute("return document.querySelector('.drop-slot, .drop-target, .drop-before, .dragging') === null"))
    shots(j, "drag-end")


JOURNEYS = {
    "board-lists": lists,
    "board-tiles": tiles,
    "board-drag": drag_drop,
}
