#!/usr/bin/env python3
"""Journeys with the keyboard alone, and the accessibility checker in the real window.

The keyboard journeys reach every control with Tab, the arrow keys, Enter,
Escape, Shift+F10 and Delete only, and check each effect in the program's View
(get_view). The menus journey opens every menu with the pointer and checks that
it takes the focus, moves with the arrow keys and gives the focus back on
Escape. The checker (axe-core, from the page's development packages) runs
inside the window on every screen, dialog, panel, tab and menu, in both themes
where the screen has colour of its own; a violation of impact serious or
critical fails the journey. The result of each screen is printed. The forms
journey submits each form empty and invalid and checks that the page says
below the field what is wrong (shot in both themes).
"""

import datetime
import os

from e2e_journeys import WebDriverError, eventually
from e2e_journeys import PASSWORD
from journeys_board import KEY_DELETE, KEY_ENTER, KEY_ESCAPE, actions, board, card, key, seed_board

KEY_TAB = "\ue004"
KEY_SHIFT = "\ue008"
KEY_F10 = "\ue03a"
KEY_DOWN = "\ue015"
KEY_UP = "\ue013"
KEY_RIGHT = "\ue014"
KEY_LEFT = "\ue012"
KEY_END = "\ue010"
KEY_CTRL = "\ue009"

AXE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "node_modules", "axe-core",
                        "axe.min.js")

# Runs after axe-core's own source in the same script: the serious and
# critical violations of the document, each with a few of its nodes.
AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, { resultTypes: ['violations'] }).then((r) => done(r.violations
  .filter((v) => v.impact === 'serious' || v.impact === 'critical')
  .map((v) => ({ id: v.id, impact: v.impact, count: v.nodes.length,
                 nodes: v.nodes.slice(0, 3).map((n) => n.target.join(' ') + ' ' + (n.failureSummary || '').slice(0, 160)) }))),
  (e) => done([{ id: 'axe-error', impact: 'critical', count: 1, nodes: [String(e)] }]));
"""

# What holds the focus: the element's text or name, its role, its list, and
# whether it is in a menu, inside a dialog, a tile, or the body.
ACTIVE = """
const a = document.activeElement;
if (!a || a === document.body) return { where: 'body' };
return { where: a.closest('[role=menu]') ? 'menu' : a.closest('[role=dialog], [role=alertdialog]') ? 'dialog'
           : a.matches('.card[data-card-id]') ? 'tile' : 'page',
         card: a.dataset.cardId || null, role: a.getAttribute('role'),
         list: a.closest('[data-list-id]')?.dataset.listId || null,
         label: a.getAttribute('aria-label') || a.textContent.trim().slice(0, 60) };
"""

_axe_source = None


def axe(j, screen):
    """Runs the checker on what the window shows; prints and checks its serious and critical findings."""
    global _axe_source
    if _axe_source is None:
        with open(AXE_PATH, encoding="utf-8") as f:
            _axe_source = f.read()
    j.s.settle()
    found = j.s.execute_async(_axe_source + "\n" + AXE_RUN)
    summary = ", ".join(f"{v['id']} ({v['impact']}, {v['count']})" for v in found) or "no serious or critical violation"
    print(f"axe: {screen}: {summary}", flush=True)
    j.check(f"axe finds no serious or critical violation on {screen}", not found,
            "; ".join(f"{v['id']}: {v['nodes']}" for v in found))


def themed(j, screen, shot=True):
    """The checker, and a screenshot, in the dark theme and then the light one."""
    for theme in ("dark", "light"):
        j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", theme)
        axe(j, f"{screen} ({theme})")
        if shot:
            j.shot(f"{screen}-{theme}".replace(": ", "-").replace(" ", "-"))
    j.s.execute("document.documentElement.setAttribute('data-theme', 'dark')")


def chord(j, *keys):
    """Presses the keys together, releasing them in reverse order."""
    down = [{"type": "keyDown", "value": k} for k in keys]
    up = [{"type": "keyUp", "value": k} for k in reversed(keys)]
    actions(j, {"type": "key", "id": "keyboard", "actions": down + up})


def active(j):
    return j.s.execute(ACTIVE)


def tab_to(j, matches, what, limit=80):
    """Presses Tab until the focus is on what `matches` accepts."""
    for _ in range(limit):
        key(j, KEY_TAB)
        now = active(j)
        if matches(now):
            return now
    raise WebDriverError(f"Tab never reached {what}")


def wait_active(j, matches, what, timeout=5.0):
    if not eventually(lambda: matches(active(j)), timeout):
        raise WebDriverError(f"the focus never came to {what} (it is on {active(j)})")


def open_dialog(j):
    return j.s.execute("return document.querySelector('[role=dialog][aria-modal=true]') !== null")


def seed(j, **more):
    seed_board(j, [("l1", "To do", None), ("l2", "Doing", None), ("l3", "Done", None)], [
        card(1, "l1", "Write the brief", priority="high", tag_ids=["t1"], kind="k1"),
        card(2, "l1", "Draw the icons", priority="medium", due_date="2026-01-01T09:00:00Z"),
        card(3, "l1", "Pick a name"),
        card(4, "l2", "Set up the build", priority="none", checklists=[{"id": "k1", "title": "Steps", "items": [
            {"id": "i1", "text": "Pick the tools", "done": True}, {"id": "i2", "text": "Write the script", "done": False}]}]),
        card(5, "l3", "Book the room", completed=True, completed_at="2026-01-04T09:00:00Z"),
    ], tags=[{"id": "t1", "name": "Design", "color": "#a78bfa"}],
        kinds=[{"id": "k1", "label": "Feature", "section": "Features", "color": "#3ecf8e"}],
        rules=[{"id": "r1", "name": "Cards reaching Done are complete", "enabled": True,
                "trigger": {"type": "card_moved", "list_id": "l3"}, "conditions": [],
                "actions": [{"type": "mark_complete"}], "run_count": 1, "last_run": "2026-01-05T10:00:00Z"}], **more)


def keyboard(j):
    """Open a card, move one through its menu, archive one and work the panels: keys only."""
    seed(j)
    j.s.execute("document.activeElement && document.activeElement.blur()")

    # Tab reaches the first list's tile; Enter opens its card, Escape closes it and the tile has the focus again.
    now = tab_to(j, lambda a: a.get("where") == "tile", "a card tile")
    j.check("Tab reaches the first tile of the first list", now.get("card") == "c1", str(now))
    key(j, KEY_ENTER)
    j.s.wait_for("return document.querySelector('.card-modal') !== null", 5.0)
    j.check("the card dialog takes the focus", active(j).get("where") == "dialog", str(active(j)))
    key(j, KEY_TAB)
    j.check("Tab stays in the card dialog", active(j).get("where") == "dialog", str(active(j)))
    key(j, KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.card-modal') === null", 5.0)
    wait_active(j, lambda a: a.get("card") == "c1", "the tile that opened the dialog")

    # The arrow key to the next tile, Shift+F10 for its menu, down to "Move to", right into it, Enter on "Done".
    key(j, KEY_DOWN)
    wait_active(j, lambda a: a.get("card") == "c2", "the second tile")
    chord(j, KEY_SHIFT, KEY_F10)
    wait_active(j, lambda a: a.get("label") == "Open card", "the card menu's first entry")
    for _ in range(12):
        if active(j).get("label") == "Move to":
            break
        key(j, KEY_DOWN)
    j.check("the arrow keys reach Move to", active(j).get("label") == "Move to", str(active(j)))
    key(j, KEY_RIGHT)
    wait_active(j, lambda a: a.get("label") == "Doing", "the first list of Move to")
    key(j, KEY_DOWN)
    wait_active(j, lambda a: a.get("label") == "Done", "the list Done")
    key(j, KEY_ENTER)
    j.check("the card moved to Done through its menu",
            eventually(lambda: next(c for c in board(j)["cards"] if c["id"] == "c2")["list_id"] == "l3", 10.0))

    # The focus followed the card to its new list; Left twice comes back to the first list's stop,
    # Down to its last tile. Delete on the focused tile archives it; the focus goes to the tile
    # before it, the last one of the list.
    wait_active(j, lambda a: a.get("card") == "c2" and a.get("list") == "l3", "the moved card in its new list")
    key(j, KEY_LEFT)
    key(j, KEY_LEFT)
    wait_active(j, lambda a: a.get("card") == "c1", "the first list's tile")
    key(j, KEY_DOWN)
    wait_active(j, lambda a: a.get("card") == "c3", "the first list's last tile")
    key(j, KEY_DELETE)
    j.check("Delete archives the focused card",
            eventually(lambda: next(c for c in board(j)["cards"] if c["id"] == "c3")["archived"], 10.0))
    wait_active(j, lambda a: a.get("card") == "c1", "the tile before the archived one")
    j.shot("after-keys")

    # Archive from the card dialog of the list's last card: the focus goes to the list's add-card control.
    key(j, KEY_ENTER)
    j.s.wait_for("return document.querySelector('.card-modal') !== null", 5.0)
    tab_to(j, lambda a: a.get("label") == "Archive", "the dialog's Archive button")
    key(j, KEY_ENTER)
    j.check("Archive in the card dialog archives the card",
            eventually(lambda: next(c for c in board(j)["cards"] if c["id"] == "c1")["archived"], 10.0))
    wait_active(j, lambda a: a.get("label") == "Add a card" and a.get("list") == "l1",
                "the add-card control of the emptied list")

    # Each panel of the top bar opens with Enter and closes with Escape, the focus back on its button.
    for name, matches in [
        ("Report", lambda a: a.get("label", "").endswith("Report")),
        ("Automations", lambda a: a.get("label", "").startswith("Automations")),
        ("Invite", lambda a: a.get("label", "").endswith("Invite")),
        ("Board settings", lambda a: a.get("label") == "Board settings"),
    ]:
        j.s.execute("document.activeElement && document.activeElement.blur()")
        opener = tab_to(j, matches, f"the {name} button")
        key(j, KEY_ENTER)
        if not eventually(lambda: open_dialog(j) and active(j).get("where") == "dialog", 5.0):
            j.check(f"{name} opens a dialog that takes the focus", False, str(active(j)))
            continue
        key(j, KEY_ESCAPE)
        j.check(f"Escape closes {name} and the focus is back on its button",
                eventually(lambda: not open_dialog(j) and active(j).get("label") == opener.get("label"), 5.0),
                str(active(j)))


def opens_focused(j, opener, panel, what, first, closes_to, arrows=True, screen=None):
    """Clicks `opener`; the panel takes the focus on `first`, Down and Up move and come back, Escape gives it back.

    With `screen`, the checker runs on the open panel in both themes."""
    j.s.click(opener)
    j.s.wait_for(f"return document.querySelector({panel!r}) !== null", 5.0)
    wait_active(j, first, f"the first entry of {what}")
    if arrows:
        start = active(j)
        key(j, KEY_DOWN)
        moved = active(j)
        key(j, KEY_UP)
        j.check(f"the arrow keys move through {what} and back", active(j) == start,
                f"{start} -> {moved} -> {active(j)}")
    if screen:
        themed(j, screen)
    key(j, KEY_ESCAPE)
    j.check(f"Escape closes {what} and the focus is back on its button",
            eventually(lambda: j.s.execute(f"return document.querySelector({panel!r}) === null")
                       and closes_to(active(j)), 5.0), str(active(j)))


def menus(j):
    """Every menu opened with the pointer takes the focus, moves with the arrows and gives the focus back."""
    seed(j)

    # The card menu at the pointer: its first entry takes the focus; a click on Priority opens the
    # flyout with the focus on the card's priority.
    j.s.execute("const t = document.querySelector('.card[data-card-id=c1]'); const r = t.getBoundingClientRect();"
                "t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true,"
                " clientX: r.left + 20, clientY: r.top + 20 }))")
    j.s.wait_for("return document.querySelector('.popover.ctx') !== null", 5.0)
    wait_active(j, lambda a: a.get("role") == "menuitem" and a.get("label") == "Open card", "the card menu's first entry")
    key(j, KEY_END)
    j.check("End goes to the card menu's last entry", active(j).get("label") == "Delete permanently", str(active(j)))
    j.s.click(j.find("return [...document.querySelectorAll('.popover.ctx [role=menuitem]')]"
                     ".find((b) => b.textContent.trim().startsWith('Priority')) || null", "Priority"))
    wait_active(j, lambda a: a.get("role") == "menuitemradio" and a.get("label") == "High",
                "the card's priority in the flyout")
    themed(j, "card menu")
    key(j, KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.popover') === null", 5.0)

    account = j.find("return document.querySelector('.account-btn')", "account button")
    opens_focused(j, account, ".popover [role=menu]", "the account menu",
                  lambda a: a.get("role") == "menuitem" and a.get("label") == "Invites",
                  lambda a: a.get("label", "").endswith("Account"))
    opens_focused(j, j.find("return document.querySelector('.board-switch')", "board switch"), ".popover",
                  "the board switcher", lambda a: a.get("where") == "dialog" and a.get("label", "").startswith("Launch"),
                  lambda a: a.get("label", "").startswith("Launch"), screen="board switcher")
    opens_focused(j, j.find("return document.querySelector(\".list-slot[data-list-id=l1] [aria-label='List actions']\")",
                            "list actions"), ".popover", "the list menu",
                  lambda a: a.get("where") == "dialog",
                  lambda a: a.get("label") == "List actions", screen="list menu")
    opens_focused(j, j.find("return document.querySelector('.bell')", "bell"), ".popover", "the notifications",
                  lambda a: a.get("where") in ("dialog", "menu"), lambda a: a.get("label", "").endswith("otifications"),
                  arrows=False)


def checker(j):
    """axe-core on every screen of the board, its dialogs, panels, tabs and menus."""
    seed(j)
    themed(j, "board")

    j.s.click(j.find("return document.querySelector('.card[data-card-id=c1]')", "tile"))
    j.s.wait_for("return document.querySelector('.card-modal') !== null", 5.0)
    themed(j, "card dialog")
    key(j, KEY_ESCAPE)
    j.s.wait_for("return document.querySelector('.card-modal') === null", 5.0)

    def button(text):
        # By its text (a count may follow it), its name or its title.
        return j.find("const w = arguments[0]; return [...document.querySelectorAll('button')].find((b) => "
                      "b.textContent.trim() === w || b.textContent.trim().startsWith(w + ' ') "
                      "|| /^\\d+$/.test(b.textContent.trim().slice(w.length)) && b.textContent.trim().startsWith(w) "
                      "|| b.getAttribute('aria-label') === w || b.getAttribute('title') === w) || null", text)

    def close_dialog():
        key(j, KEY_ESCAPE)
        j.s.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') === null", 5.0)

    for opener, screen in [("Report", "report"), ("Automations", "automations"), ("Invite", "people")]:
        j.s.click(button(opener))
        j.s.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null", 5.0)
        themed(j, screen)
        if opener == "Automations":
            # The rule open in its editor, its row selected under the pointer.
            j.s.click(j.find("return document.querySelector('.rule-row')", "rule row"))
            j.s.wait_for("return document.querySelector('.editor') !== null", 5.0)
            themed(j, "automations: rule editor")
        close_dialog()

    # A tile with its checklist open, under the pointer.
    j.s.click(j.find("return document.querySelector('.card[data-card-id=c4] .badge.clickable')", "checklist badge"))
    j.s.wait_for("return document.querySelector('.quick-check') !== null", 5.0)
    themed(j, "tile with its checklist open")
    key(j, KEY_ESCAPE)

    j.s.click(button("Board settings"))
    j.s.wait_for("return document.querySelector('.settings-modal') !== null", 5.0)
    for tab in ("Tags", "Types", "Board", "Archive"):
        j.s.click(j.find("return [...document.querySelectorAll('.settings-nav button')]"
                         ".find((b) => b.textContent.trim() === arguments[0]) || null", tab))
        themed(j, f"settings: {tab}")
    close_dialog()

    j.s.click(button("Filter"))
    j.s.wait_for("return document.querySelector('.popover') !== null", 5.0)
    themed(j, "filter popover")
    key(j, KEY_ESCAPE)

    j.s.click(button("Notifications"))
    j.s.wait_for("return document.querySelector('.popover') !== null", 5.0)
    themed(j, "notifications menu")
    key(j, KEY_ESCAPE)

    account = j.find("return document.querySelector('.account-btn')", "account button")
    j.s.click(account)
    j.s.wait_for("return document.querySelector('.popover') !== null", 5.0)
    themed(j, "account menu")
    j.s.click(button("Organizations"))
    j.s.wait_for("return document.querySelector('.orgs-modal') !== null", 5.0)
    themed(j, "organizations")
    close_dialog()
    j.s.click(account)
    j.s.wait_for("return document.querySelector('.popover') !== null", 5.0)
    j.s.click(button("Invites"))
    j.s.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null", 5.0)
    themed(j, "invites")
    close_dialog()


def entry(j):
    """axe-core on the sign-in and sign-up screens and on the welcome screen of an account without boards."""
    j.start()
    themed(j, "sign-in")
    j.tab("Create account")
    themed(j, "sign-up")
    j.tab("Sign in")
    j.cloud.sign_up("Ann Lee", "ann@example.com")
    j.sign_in("ann@example.com", expect="welcome")
    themed(j, "welcome")


def focused_on(j, selector):
    """Whether the focus is on the first element that `selector` finds."""
    return j.s.execute("return document.activeElement === document.querySelector(arguments[0])", selector)


def wait_focused_on(j, selector, what):
    if not eventually(lambda: focused_on(j, selector), 5.0):
        raise WebDriverError(f"the focus never came to {what} (it is on {active(j)})")


def typed(j, text):
    """Types into whatever has the focus."""
    j.s.send_keys(j.s.execute("return document.activeElement"), text)


def in_popover(j):
    return j.s.execute("return document.activeElement?.closest('.popover') != null")


def local_time(stamp):
    """A time stamp as (year, month, day, hour, minute) in this machine's time zone."""
    if not stamp:
        return None
    t = datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00")).astimezone()
    return (t.year, t.month, t.day, t.hour, t.minute)


def card_of(j, card_id):
    return next(c for c in board(j)["cards"] if c["id"] == card_id)


LONG_TAG = "A tag with a name far longer than the picker is wide, typed in one go"


def pickers(j):
    """The card dialog with the keyboard alone: a due date, a member, a tag and a new one, the
    description and a checklist item; each picker keeps Tab inside and gives the focus back."""
    seed(j, members=[{"id": "u1", "name": "Ann Lee", "color": "#5b9dff"},
                     {"id": "u2", "name": "Bob Ray", "color": "#ef5b5b"}])
    j.s.execute("document.activeElement && document.activeElement.blur()")
    tab_to(j, lambda a: a.get("card") == "c1", "the first tile")
    key(j, KEY_ENTER)
    j.s.wait_for("return document.querySelector('.card-modal') !== null", 5.0)
    side = lambda name: (lambda a: a.get("where") == "dialog" and a.get("label") == name)  # noqa: E731

    # Dates: its first field takes the focus; the due date is typed (ISO 8601 reads in every
    # locale), a day it cannot read is said below the field; Tab reaches Save inside the picker.
    tab_to(j, side("Dates"), "the Dates button")
    key(j, KEY_ENTER)
    wait_focused_on(j, ".popover input[name=start]", "the start date field")
    key(j, KEY_TAB)
    wait_focused_on(j, ".popover input[name=due]", "the due date field")
    typed(j, "2026-13-24" + KEY_ENTER)
    says_wrong(j, ".popover input[name=due]", "dates, no such month", "dates-picker no date")
    chord(j, KEY_CTRL, "a")
    typed(j, "2026-12-24")
    # (the time field holds a Tab stop per part: hour, minute)
    tab_to(j, lambda a: a.get("label") == "Save", "Save", limit=20)
    j.check("Tab stayed inside the dates picker", in_popover(j), str(active(j)))
    key(j, KEY_ENTER)
    j.check("the typed due date is set: Dec 24, 2026, at 17:00 here",
            eventually(lambda: local_time(card_of(j, "c1")["due_date"]) == (2026, 12, 24, 17, 0), 10.0),
            str(card_of(j, "c1")["due_date"]))
    wait_active(j, side("Dates"), "the Dates button after Save")

    # Members: the search, Down to the first row, Enter assigns; Escape gives the focus back.
    tab_to(j, side("Members"), "the Members button")
    key(j, KEY_ENTER)
    wait_focused_on(j, ".popover .search-in", "the members search")
    key(j, KEY_DOWN)
    wait_active(j, lambda a: a.get("role") == "menuitemcheckbox" and "Ann Lee" in a.get("label", ""), "the first member")
    key(j, KEY_ENTER)
    j.check("a member is assigned from the keyboard", eventually(lambda: card_of(j, "c1")["member_ids"] == ["u1"], 10.0))
    j.check("the members picker stays open", j.s.execute("return document.querySelector('.popover') !== null"))
    key(j, KEY_ESCAPE)
    wait_active(j, side("Members"), "the Members button after Escape")

    # Tags: Space on the row takes the tag off; a long new name is cut inside the picker; Create.
    tab_to(j, side("Tags"), "the Tags button")
    key(j, KEY_ENTER)
    wait_focused_on(j, ".popover .search-in", "the tags search")
    key(j, KEY_DOWN)
    wait_active(j, lambda a: a.get("role") == "menuitemcheckbox" and a.get("label") == "Design", "the tag row")
    key(j, " ")
    j.check("a tag is toggled from the keyboard", eventually(lambda: card_of(j, "c1")["tag_ids"] == [], 10.0))
    chord(j, KEY_SHIFT, KEY_TAB)
    wait_focused_on(j, ".popover .search-in", "the tags search again")
    typed(j, LONG_TAG)
    j.s.wait_for("return document.querySelector('.popover .clip-btn') !== null", 5.0)
    j.check("the long Create button is cut inside the picker, with no sideways scrolling",
            j.s.execute("const b = document.querySelector('.popover .popover-body'), c = b.querySelector('.clip');"
                        "return b.scrollWidth <= b.clientWidth && c.scrollWidth > c.clientWidth"))
    themed(j, "tags picker with a long new name")
    tab_to(j, lambda a: a.get("label", "").startswith("Create"), "Create", limit=8)
    key(j, KEY_ENTER)
    wait_active(j, lambda a: a.get("label", "").startswith("Create") and a.get("where") == "dialog", "the second Create")
    key(j, KEY_ENTER)
    j.check("the new tag is made", eventually(lambda: any(t["name"] == LONG_TAG for t in board(j)["tags"]), 10.0))
    wait_focused_on(j, ".popover .search-in", "the tags search after Create")
    key(j, KEY_ESCAPE)
    wait_active(j, side("Tags"), "the Tags button after Escape")

    # The description saved with Ctrl+Enter: the focus on its Edit button.
    tab_to(j, side("Add a more detailed description…"), "the description")
    key(j, KEY_ENTER)
    typed(j, "Notes")
    chord(j, KEY_CTRL, KEY_ENTER)
    j.check("the description is saved", eventually(lambda: card_of(j, "c1")["description"] == "Notes", 10.0))
    wait_active(j, side("Edit"), "the description's Edit button")

    # A checklist: the focus goes to its item field; an item, Escape: the focus on "Add an item".
    tab_to(j, side("Checklist"), "the Checklist button")
    key(j, KEY_ENTER)
    wait_focused_on(j, ".card-modal input.add-item", "the new checklist's item field")
    typed(j, "One" + KEY_ENTER)
    key(j, KEY_ESCAPE)
    wait_active(j, side("Add an item"), "Add an item after Escape")
    j.check("one checklist is added, with the item", eventually(
        lambda: [[i["text"] for i in cl["items"]] for cl in card_of(j, "c1")["checklists"]] == [["One"]], 10.0),
        str(card_of(j, "c1")["checklists"]))
    j.check("the dialog is still open", open_dialog(j))
    j.shot("card-dialog-after-keys")
    key(j, KEY_ESCAPE)
    wait_active(j, lambda a: a.get("card") == "c1", "the tile after the dialog")


def long_list(j):
    """Tab passes a list of 1,000 cards in one stop; the composers, the add-list form and a new
    automation leave the focus where the user looks."""
    at = {"created_at": "2026-01-05T09:00:00Z"}
    cards = [card(i, "l1", f"Task {i}", **at) for i in range(1, 1001)] + [card(1001, "l2", "Review", **at)]
    seed_board(j, [("l1", "Backlog", None), ("l2", "Doing", None)], cards)
    j.s.execute("document.activeElement && document.activeElement.blur()")
    tab_to(j, lambda a: a.get("where") == "tile" and a.get("list") == "l1", "a tile of the long list")
    for presses in range(1, 20):
        key(j, KEY_TAB)
        if active(j).get("list") == "l2" and active(j).get("where") == "tile":
            break
    j.check("a few Tabs go from the long list's tile to the next list's", active(j).get("card") == "c1001",
            f"{presses} Tabs, now on {active(j)}")
    print(f"Tabs from the list of 1,000 cards to the next list's tile: {presses}", flush=True)

    tab_to(j, lambda a: a.get("label") == "Add a card" and a.get("list") == "l2", "Add a card", limit=5)
    key(j, KEY_ENTER)
    wait_focused_on(j, ".composer textarea", "the composer")
    key(j, KEY_ESCAPE)
    wait_active(j, lambda a: a.get("label") == "Add a card" and a.get("list") == "l2", "Add a card after Escape")
    tab_to(j, lambda a: a.get("label") == "Add another list", "Add another list", limit=5)
    key(j, KEY_ENTER)
    wait_focused_on(j, ".add-list-form input", "the list name")
    key(j, KEY_ESCAPE)
    wait_active(j, lambda a: a.get("label") == "Add another list", "Add another list after Escape")
    j.shot("long-list-after-keys")

    j.s.execute("document.activeElement && document.activeElement.blur()")
    tab_to(j, lambda a: a.get("label", "").startswith("Automations"), "the Automations button")
    key(j, KEY_ENTER)
    tab_to(j, lambda a: a.get("label") == "New automation", "New automation")
    key(j, KEY_ENTER)
    wait_active(j, lambda a: a.get("label") == "Automation name", "the new rule's name")
    typed(j, "Keys")

    # A rule without an action is refused at "Add action"; an action added takes the focus on
    # its menu; one whose tag is missing (the board has none) is refused at its tag's menu.
    tab_to(j, lambda a: a.get("label") == "Create automation", "Create automation", limit=20)
    key(j, KEY_ENTER)
    told = lambda: j.s.execute(  # noqa: E731
        "const b = document.activeElement; return b.getAttribute('aria-label') === 'Add action'"
        " && document.getElementById(b.getAttribute('aria-describedby') || '')?.textContent || null")
    j.check("a rule without an action is refused at 'Add action', which says so and has the focus",
            eventually(lambda: told() == "Add at least one action.", 5.0), str(active(j)))
    key(j, KEY_ENTER)
    wait_active(j, lambda a: a.get("label") == "Action 1", "the new action's menu")
    tab_to(j, lambda a: a.get("label") == "Create automation", "Create automation", limit=20)
    key(j, KEY_ENTER)
    says_wrong(j, "select[aria-label='Action 1: tag']", "automation without a tag", "rule editor no tag")
    # Back to the action's menu, and "c" picks its first action of that letter.
    chord(j, KEY_SHIFT, KEY_TAB)
    wait_active(j, lambda a: a.get("label") == "Action 1", "the action's menu again")
    key(j, "c")
    j.s.wait_for("return document.activeElement.value === 'clear_due'", 5.0)
    tab_to(j, lambda a: a.get("label") == "Create automation", "Create automation", limit=20)
    key(j, KEY_ENTER)
    wait_active(j, lambda a: a.get("label") == "Keys", "the new rule in the list")
    rules = lambda: board(j)["rules"]  # noqa: E731
    j.check("the rule is saved with its action", eventually(
        lambda: [(r["name"], [a["type"] for a in r["actions"]]) for r in rules()] == [("Keys", ["clear_due"])], 10.0),
        str(rules()))

    # Its switch, named by it, switches it off; the list is checked in both themes.
    tab_to(j, lambda a: a.get("label") == "Enable rule 'Keys'", "the rule's switch", limit=5)
    key(j, " ")
    j.check("the switch turns the rule off", eventually(lambda: [r["enabled"] for r in rules()] == [False], 10.0))
    themed(j, "automations with a switched-off rule")


FIELD_SAYS = """
const f = document.querySelector(arguments[0]);
const said = f && document.getElementById(f.getAttribute('aria-describedby') || '');
return f && f.getAttribute('aria-invalid') === 'true' && document.activeElement === f && said ? said.textContent : null;
"""


def says_wrong(j, selector, what, screen):
    """The field is marked bad, described by a message in the page, and has the focus; both themes shot."""
    said = eventually(lambda: j.s.execute(FIELD_SAYS, selector), 5.0)
    j.check(f"{what}: the page says what is wrong below the field", bool(said),
            str(j.s.execute("const f = document.querySelector(arguments[0]); return f && f.outerHTML", selector)))
    print(f"{what}: {j.s.execute(FIELD_SAYS, selector)!r}", flush=True)
    themed(j, screen)


def forms(j):
    """Each form submitted empty and invalid says what is wrong; the first board and the
    organisations panel leave the focus where the user looks."""
    j.start()
    wait_focused_on(j, "input[type=email]", "the e-mail field")
    key(j, KEY_ENTER)
    says_wrong(j, "input[type=email]", "sign-in, empty", "sign-in empty")
    typed(j, "not-an-email" + KEY_TAB + "secret" + KEY_ENTER)
    says_wrong(j, "input[type=email]", "sign-in, not an address", "sign-in not an address")
    j.tab("Create account")
    j.submit()
    says_wrong(j, "input[autocomplete=name]", "sign-up, empty", "sign-up empty")

    j.tab("Sign in")
    j.cloud.sign_up("Ann Lee", "ann@example.com")
    j.type("Email", "ann@example.com", clear=True)
    j.type("Password", PASSWORD, clear=True)
    j.submit()
    j.wait_screen("welcome")
    wait_focused_on(j, ".signin-card input[type=text]", "the board name")
    typed(j, "\ue009a\ue000\ue003" + KEY_ENTER)
    says_wrong(j, ".signin-card input[type=text]", "welcome, no board name", "welcome empty")
    typed(j, "Plans" + KEY_ENTER)
    j.wait_screen("board")
    j.check("the first board made has the focus on its first control", eventually(lambda: j.s.execute(
        "const a = document.activeElement; return a !== document.body && document.querySelector('.app').contains(a)"), 5.0),
        str(active(j)))

    j.s.click(j.find("return document.querySelector('.people-btn')", "people button"))
    wait_focused_on(j, ".share-add input[type=email]", "the invite field")
    typed(j, "not-an-email" + KEY_ENTER)
    says_wrong(j, ".share-add input[type=email]", "board invite, not an address", "board invite not an address")
    key(j, KEY_ESCAPE)

    account = j.find("return document.querySelector('.account-btn')", "account button")
    j.s.click(account)
    j.s.click(j.find("return [...document.querySelectorAll('.popover [role=menuitem]')]"
                     ".find((b) => b.textContent.trim() === 'Organizations') || null", "Organizations"))
    wait_focused_on(j, ".org-create input", "the organisation's name")
    typed(j, "Acme" + KEY_ENTER)
    wait_focused_on(j, ".share-add input[type=email]", "the organisation's invite field")
    typed(j, "not-an-email" + KEY_ENTER)
    says_wrong(j, ".share-add input[type=email]", "organisation invite, not an address", "organisation invite not an address")
    key(j, KEY_ESCAPE)
    wait_active(j, lambda a: a.get("label", "").endswith("Account"), "the account button after Organizations")


JOURNEYS = {
    "access-keyboard": keyboard,
    "access-menus": menus,
    "access-checker": checker,
    "access-entry": entry,
    "access-pickers": pickers,
    "access-long-list": long_list,
    "access-forms": forms,
}

