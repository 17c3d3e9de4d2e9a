#!/usr/bin/env python3
"""Journeys with the keyboard alone, and the accessibility checker in the real window.

The keyboard journeys reach every control with Tab, the arrow keys, Enter,
Escape, Shift+F10 and Delete only, and check each effect in the program's View
(get_view). The menus journey opens every menu with the pointer and checks that
it takes the focus, moves with the arrow keys and gives the focus back on
Escape. The checker (axe-core, from the page's development packages) runs
inside the window on every screen, dialog, panel, tab and menu, in both themes
where the screen has colour of its own; a violation of impact serious or
critical fails the journey. The result of each screen is printed.
"""

import os

from e2e_journeys import WebDriverError, eventually
from journeys_board import KEY_DELETE, KEY_ENTER, KEY_ESCAPE, actions, board, card, key, seed_board

KEY_TAB = "\ue004"
KEY_SHIFT = "\ue008"
KEY_F10 = "\ue03a"
KEY_DOWN = "\ue015"
KEY_UP = "\ue013"
KEY_RIGHT = "\ue014"
KEY_LEFT = "\ue012"
KEY_END = "\ue010"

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


def seed(j):
    seed_board(j, [("l1", "To do", None), ("l2", "Doing", None), ("l3", "Done", None)], [
        card(1, "l1", "Write the brief", priority="high", tag_ids=["t1"], kind="k1"),
        card(2, "l1", "Draw the icons", priority="medium", due_date="2026-01-01T09:00:00Z"),
        card(3, "l1", "Pick a name"),
        card(4, "l2", "Set up the build", priority="none"),
        card(5, "l3", "Book the room", completed=True, completed_at="2026-01-04T09:00:00Z"),
    ], tags=[{"id": "t1", "name": "Design", "color": "#a78bfa"}],
        kinds=[{"id": "k1", "label": "Feature", "section": "Features", "color": "#3ecf8e"}],
        rules=[{"id": "r1", "name": "Cards reaching Done are complete", "enabled": True,
                "trigger": {"type": "card_moved", "list_id": "l3"}, "conditions": [],
                "actions": [{"type": "mark_complete"}], "run_count": 0, "last_run": None}])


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
        close_dialog()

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


JOURNEYS = {
    "access-keyboard": keyboard,
    "access-menus": menus,
    "access-checker": checker,
    "access-entry": entry,
}

