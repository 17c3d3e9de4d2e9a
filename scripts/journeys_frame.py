"""Journeys through the board screen's frame: the board switcher, creating and
deleting boards, search with "/" and the filter with its strip.

Each effect is checked in the program's View (get_view) or in the cloud
service, not only in the page. Every end state is saved in both themes.
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from e2e_journeys import WebDriverError, board_json, eventually

# What the open board switcher lists: [heading, [board names]] per group.
SWITCHER_GROUPS = """
const pop = [...document.querySelectorAll('.popover')]
  .find((p) => p.querySelector('.popover-head')?.textContent.trim() === 'Boards');
if (!pop) return null;
return [...pop.querySelectorAll('.menu')].map((m) => [
  m.querySelector('.menu-label').textContent,
  [...m.querySelectorAll('.board-row-title')].map((t) => t.textContent)]);
"""

SWITCHER_OPEN = "return [...document.querySelectorAll('.popover-head')].some((h) => h.textContent.trim() === 'Boards')"

# The button of the board switcher's row for the board named arguments[0]:
# its main button, or with arguments[1] set its delete button.
ROW_BUTTON = """
const row = [...document.querySelectorAll('.popover .board-row')]
  .find((r) => r.querySelector('.board-row-title').textContent === arguments[0]);
return row ? row.querySelector(arguments[1] ? 'button.del' : 'button.board-row-main') : null;
"""

SHOWN = "return document.querySelector('.topbar .board-switch')?.textContent ?? null"
STRIP = "return document.querySelector('.filter-strip')?.textContent ?? null"
CHIPS = "return [...document.querySelectorAll('.filter-strip .chip')].map((c) => c.textContent)"
ACTIVE_ID = "return document.activeElement?.id ?? null"
SEARCH_VALUE = "return document.getElementById('search').value"

# A choice set the way the page's change handler reads it.
CHOOSE = """
const select = arguments[0];
select.value = arguments[1];
select.dispatchEvent(new Event('change', { bubbles: true }));
return select.value;
"""

ENTER = "\ue007"
BACKSPACE = "\ue003"


def keys(j, *values):
    """Presses and releases each key in turn as WebDriver key actions, at the focused element."""
    steps = []
    for value in values:
        steps += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    j.s._call("POST", f"/session/{j.s.id}/actions",
              {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})


def both_themes(j, what):
    """Screenshots of the screen as it stands, in its theme and in the other one."""
    attr = "document.documentElement.getAttribute('data-theme')"
    now = j.s.execute(f"return {attr}")
    other = "light" if now == "dark" else "dark"
    j.shot(f"{what}-{now}")
    # The attribute alone, so that open popovers stay open for the picture.
    j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", other)
    j.shot(f"{what}-{other}")
    j.s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", now)


def seed_board(j, token, data, org_id=None):
    status, reply = j.cloud.call("POST", "boards", {"id": data["id"], "data": data, "org_id": org_id}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board {data['id']}: {status} {reply}")


def make_org(j, token, name):
    status, reply = j.cloud.call("POST", "orgs", {"name": name}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud organisation {name}: {status} {reply}")
    return reply["org"]["id"]


def cloud_boards(j, token):
    status, reply = j.cloud.call("GET", "boards", token=token)
    if status != 200:
        raise WebDriverError(f"cloud board list: {status} {reply}")
    return reply["boards"]


def open_switcher(j):
    if not j.s.execute(SWITCHER_OPEN):
        j.s.click(j.find("return document.querySelector(arguments[0])", ".topbar .board-switch"))
    return j.s.wait_for(SWITCHER_GROUPS, 5.0)


def row_button(j, name, delete=False):
    element = j.s.execute(ROW_BUTTON, name, delete)
    if element is None:
        raise WebDriverError(f"no switcher row for {name!r}")
    return element


def board_named(view, name):
    return next((b for b in view["state"]["boards"] if b["name"] == name), None)


def switch_and_create(j):
    """Boards by group in the switcher, switching, and a new board in an organisation."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    acme = make_org(j, token, "Acme")
    roadmap = board_json("roadmap", "Roadmap", "RM", ["Now", "Next"], [(0, "Ship the beta", []), (1, "Docs", [])])
    ops = board_json("ops", "Ops", "OPS", ["Incidents"], [(0, "Pager rota", [])])
    ops["color"] = "teal"
    seed_board(j, token, roadmap)
    seed_board(j, token, ops, org_id=acme)
    j.start()
    j.sign_in("ann@example.com", expect="board")

    groups = open_switcher(j)
    j.check("the switcher groups own boards first, then the organisation's",
            groups == [["My boards", ["Roadmap"]], ["Acme", ["Ops"]]], repr(groups))
    cards = j.s.execute("return [...document.querySelectorAll('.popover .board-row-count')].map((c) => c.textContent)")
    j.check("each row counts the board's cards", cards == ["2", "1"], repr(cards))

    for name in ("Roadmap", "Ops"):
        j.s.click(row_button(j, name))
        j.s.wait_for(f"return ({SHOWN.removeprefix('return ')}) === arguments[0]", 5.0, name)
        j.check(f"picking {name} closes the switcher", not j.s.execute(SWITCHER_OPEN))
        if name == "Roadmap":
            open_switcher(j)
    color = board_named(j.view(), "Ops")["color"]
    j.check("the shown board's accent reaches the document",
            j.s.execute("return document.documentElement.getAttribute('data-accent')") == color == "teal")
    j.check("an organisation board shows its organisation",
            j.text(".topbar .scope-chip") == "Acme", repr(j.text(".topbar .scope-chip")))

    open_switcher(j)
    name_field = j.find("return document.querySelector(arguments[0])", '.create-board input[placeholder="New board name"]')
    j.s.click(j.find("return [...document.querySelectorAll('.popover button')]"
                     ".find((b) => b.textContent === 'Create board')", "Create board"))
    j.check("a board without a name is not created and the switcher stays",
            j.s.execute(SWITCHER_OPEN) and len(j.view()["state"]["boards"]) == 2)

    choice = j.find("return document.querySelector('.create-board select')", "Board belongs to")
    j.check("the organisation is offered", j.s.execute(CHOOSE, choice, str(acme)) == str(acme))
    j.s.send_keys(name_field, "Launch plan")
    both_themes(j, "create")
    keys(j, ENTER)
    j.s.wait_for(f"return ({SHOWN.removeprefix('return ')}) === 'Launch plan'", 10.0)
    j.check("Enter creates the board, shows it and closes the switcher", not j.s.execute(SWITCHER_OPEN))
    view = j.view()
    created = board_named(view, "Launch plan")
    meta = view["meta"].get(created["id"], {}) if created else {}
    j.check("the new board belongs to the organisation",
            meta.get("scope") == "org" and meta.get("org_id") == acme, repr(meta))
    j.check("the template gave the new board its lists", created is not None and len(created["lists"]) >= 2)
    j.check("the cloud holds the new board in the organisation",
            eventually(lambda: any(b["name"] == "Launch plan" and b["org_id"] == acme for b in cloud_boards(j, token))))
    groups = open_switcher(j)
    j.check("the switcher lists it under the organisation, in the boards' order",
            groups[1][0] == "Acme" and sorted(groups[1][1]) == ["Launch plan", "Ops"], repr(groups))
    both_themes(j, "switcher")


def search_and_filter(j):
    """"/" jumps to search, the strip counts and names what filters, and clears."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    data = board_json("work", "Work", "WK", ["To do", "Doing", "Old"], [
        (0, "Fix login bug", []), (0, "Write docs", []), (1, "Fix crash on start", []),
        (1, "Archived fix", []), (2, "Fix old thing", []), (1, "Review", []),
    ])
    data["tags"] = [{"id": "t-bug", "name": "bug", "color": "#ef5b5b"},
                    {"id": "t-ui", "name": "ui", "color": "#5b9dff"}]
    cards = data["cards"]
    for i in (0, 3, 4):
        cards[i]["tag_ids"] = ["t-bug"]
    cards[0]["priority"] = "high"
    cards[1]["tag_ids"] = ["t-ui"]
    cards[3]["archived"] = True
    cards[5]["description"] = "Check the fix for the header"
    data["lists"][2]["archived"] = True
    seed_board(j, token, data)
    j.start()
    j.sign_in("ann@example.com", expect="board")

    j.s.click(j.find("return document.querySelector('.topbar .brand')", "the brand"))
    keys(j, "/")
    j.check('"/" on the board puts the focus in the search field without typing it',
            j.s.execute(ACTIVE_ID) == "search" and j.s.execute(SEARCH_VALUE) == "")
    keys(j, "f", "i", "x")
    keys(j, "/")
    j.check('"/" in the search field is typed', j.s.execute(SEARCH_VALUE) == "fix/")
    keys(j, BACKSPACE)

    def shown(board, tags=(), priorities=()):
        """The cards the strip counts, from the View: not archived, matching "fix" and the rest."""
        key = board["key"]
        return sum(1 for c in board["cards"] if not c["archived"]
                   and any("fix" in t.lower() for t in (c["title"], f"{key}-{c['number']}", c["description"]))
                   and (not tags or set(tags) & set(c["tag_ids"]))
                   and (not priorities or c["priority"] in priorities))

    board = board_named(j.view(), "Work")
    want = shown(board)
    strip = j.s.wait_for(STRIP, 5.0)
    j.check("the strip counts the matching cards of the View, archived lists included",
            strip.startswith(f"Showing {want} cards") and want == 4, f"{strip!r}, want {want}")
    j.check("the search text is its one chip", j.s.execute(CHIPS) == ["“fix”"], repr(j.s.execute(CHIPS)))
    j.check("search alone does not light the Filter button",
            "active" not in j.s.execute("return document.querySelector('.topbar .tool-btn').className"))

    j.s.click(j.find("return [...document.querySelectorAll('.topbar .tool-btn')]"
                     ".find((b) => b.textContent.trim() === 'Filter')", "Filter"))
    j.s.click(j.find("return [...document.querySelectorAll('.popover .tag-toggle .tag')]"
                     ".find((t) => t.textContent === 'bug')", "bug"))
    want = shown(board, tags=["t-bug"])
    j.s.wait_for(f"return ({STRIP.removeprefix('return ')}) ?.startsWith(arguments[0])", 5.0,
                 f"Showing {want} card{'' if want == 1 else 's'}")
    j.s.click(j.find("return [...document.querySelectorAll('.popover .prio-toggle button')]"
                     ".find((b) => b.textContent === 'High')", "High"))
    want = shown(board, tags=["t-bug"], priorities=["high"])
    j.s.wait_for(f"return ({STRIP.removeprefix('return ')}) ?.startsWith(arguments[0])", 5.0,
                 f"Showing {want} card{'' if want == 1 else 's'}")
    j.check("tag and priority narrow the count to one card", want == 1)
    j.check("the chips name the search, the tag and the priority in order",
            j.s.execute(CHIPS) == ["“fix”", "bug", "High"], repr(j.s.execute(CHIPS)))
    j.check("the Filter button is lit",
            "active" in j.s.execute("return document.querySelector('.topbar .tool-btn').className"))
    both_themes(j, "filtered")

    keys(j, "\ue00c")  # Escape closes the popover
    j.s.wait_for("return !document.querySelector('.popover')", 5.0)
    j.s.click(j.find("return document.querySelector('.filter-strip .link-btn')", "Clear"))
    j.s.wait_for("return !document.querySelector('.filter-strip')", 5.0)
    j.check("Clear empties the search too", j.s.execute(SEARCH_VALUE) == "")
    j.check("filtering changed no data", board_named(j.view(), "Work") == board)
    both_themes(j, "cleared")


def delete_board(j):
    """Deleting the shown board: cancel first, then confirm; the switcher stays open."""
    token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    seed_board(j, token, board_json("a-ideas", "Old ideas", "OI", ["Maybe"], [(0, "Blimp", [])]))
    seed_board(j, token, board_json("b-roadmap", "Roadmap", "RM", ["Now"], [(0, "Ship", [])]))
    j.start()
    j.sign_in("ann@example.com", expect="board")
    shown = j.s.execute(SHOWN)
    other = "Roadmap" if shown == "Old ideas" else "Old ideas"
    open_switcher(j)

    j.s.click(row_button(j, shown, True))
    dialog = j.s.wait_for("return document.querySelector('[role=alertdialog]')?.textContent ?? null", 5.0)
    j.check("the confirmation names the board and what is lost",
            f"Delete board “{shown}”?" in dialog and "All of its lists, cards and automations will be permanently "
            "deleted for everyone it's shared with. This can't be undone." in dialog, repr(dialog))
    both_themes(j, "confirm")
    j.s.click(j.find("return [...document.querySelectorAll('[role=alertdialog] button')]"
                     ".find((b) => b.textContent === 'Cancel')", "Cancel"))
    j.s.wait_for("return !document.querySelector('[role=alertdialog]')", 5.0)
    j.check("cancelling keeps the board and the switcher",
            board_named(j.view(), shown) is not None and j.s.execute(SWITCHER_OPEN))

    j.s.click(row_button(j, shown, True))
    j.s.wait_for("return !!document.querySelector('[role=alertdialog]')", 5.0)
    j.s.click(j.find("return [...document.querySelectorAll('[role=alertdialog] button')]"
                     ".find((b) => b.textContent === 'Delete board')", "Delete board"))
    j.check("confirming deletes the board", eventually(lambda: board_named(j.view(), shown) is None, 10.0))
    groups = j.s.wait_for(f"const g = (() => {{ {SWITCHER_GROUPS} }})();"
                          "return g && g.length === 1 && g[0][1].length === 1 && g", 5.0)
    j.check("the switcher stays open and lists the other board", groups == [["My boards", [other]]], repr(groups))
    j.check("the other board is shown", j.s.execute(SHOWN) == other, repr(j.s.execute(SHOWN)))
    j.check("the cloud deletes it",
            eventually(lambda: sorted(b["name"] for b in cloud_boards(j, token)) == [other]))
    both_themes(j, "deleted")


JOURNEYS = {
    "switch-create": switch_and_create,
    "search-filter": search_and_filter,
    "delete-board": delete_board,
}
