"""Journeys of the layout at the sizes the window takes: the entry screens, the
board's tiles and filter, the card dialog with a toast over it, the rule
editor and board settings.

At every size each screen is saved in both themes, and the geometry that
matters is measured in the page: what must stay inside its box, in view or
apart. Effects of the steps taken are checked in the program's View.
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from e2e_journeys import WebDriverError, board_json
from journeys_frame import both_themes, keys, make_org, seed_board
from journeys_window import set_size, use

SIZES = ((1920, 1080), (1440, 900), (1280, 800), (1024, 640), (900, 600))

# The rectangle of the first element that matches arguments[0], or null.
RECT = """
const el = document.querySelector(arguments[0]);
if (!el) return null;
const r = el.getBoundingClientRect();
return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};
"""

# Elements of arguments[0] whose text is cut: [text, drawn with an ellipsis,
# title holds the whole text]. An ellipsis is drawn only by a block container
# that clips its own text.
CUT = """
return [...document.querySelectorAll(arguments[0])].filter((el) => el.scrollWidth > el.clientWidth + 0.5).map((el) => {
  const s = getComputedStyle(el);
  const block = s.display === 'block' || s.display === 'inline-block' || s.display === '-webkit-box';
  return [el.textContent, block && s.overflowX === 'hidden' && s.textOverflow === 'ellipsis',
          el.getAttribute('title') === el.textContent];
});
"""

VIEWPORT = "return {width: window.innerWidth, height: window.innerHeight}"

LONG_TAG = "Customer-reported regression in the billing export pipeline"
LONGER_TAG = "Needs a design review before the release candidate is cut"
COMMENT = "Escalated automatically: this card waited in Doing for three days without an update from its owner"


def inside(inner, outer, slack=0.5):
    return (inner is not None and outer is not None and inner["left"] >= outer["left"] - slack
            and inner["right"] <= outer["right"] + slack and inner["top"] >= outer["top"] - slack
            and inner["bottom"] <= outer["bottom"] + slack)


def apart(a, b):
    return (a["right"] <= b["left"] or b["right"] <= a["left"] or a["bottom"] <= b["top"]
            or b["bottom"] <= a["top"])


def each_size(j, what, step):
    """Runs step(width, height) at every size, then saves the screen in both themes."""
    for width, height in SIZES:
        set_size(j, width, height)
        step(width, height)
        both_themes(j, f"{what}-{width}x{height}")


def entry_screens(j):
    """The sign-up card fits every size; the welcome screen's invitations take a line or two each."""
    ann_token, _ = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, _ = j.cloud.sign_up("Bob Stone", "bob@example.com")
    seed_board(j, bob_token, board_json("bobs", "Quarterly planning for the platform team", "QPL", ["Plan"],
                                        [(0, "Plan", [])]))
    status, reply = j.cloud.call("POST", "boards/bobs/access", {"email": "ann@example.com", "role": "editor"},
                                 token=bob_token)
    if status != 200:
        raise WebDriverError(f"share: {status} {reply}")
    org = make_org(j, bob_token, "Acme Platform Engineering")
    status, reply = j.cloud.call("POST", f"orgs/{org}/members", {"email": "ann@example.com", "role": "editor"},
                                 token=bob_token)
    if status != 200:
        raise WebDriverError(f"org invite: {status} {reply}")

    j.start()
    j.tab("Create account")
    j.wait_screen("sign-up")
    # The card at its tallest: every field filled and a refusal shown.
    j.type("Name", "Cleo Park")
    j.type("Email", "cleo@example.com")
    j.type("Password", "short7x")
    j.type("Confirm password", "short7x")
    j.submit()
    j.wait_alert()

    def sign_up_fits(width, height):
        card = j.s.execute(RECT, "form.signin-card")
        j.check(f"at {width}x{height} the sign-up card with its error lies wholly in the window",
                inside(card, {"left": 0, "top": 0, "right": width, "bottom": height}), repr(card))

    each_size(j, "sign-up", sign_up_fits)

    j.tab("Sign in")
    j.wait_screen("sign-in")
    j.type("Email", "ann@example.com", clear=True)
    j.type("Password", "correct horse", clear=True)
    j.submit()
    j.wait_screen("welcome")
    j.s.wait_for("return document.querySelectorAll('.empty-invites li').length === 2", 15.0)
    j.check("the View counts the two invitations", j.view()["invite_count"] == 2)

    def invites_read(width, height):
        # Two lines: the name beside the buttons, then what it is on a line of its own.
        rows = j.s.execute("""
            return [...document.querySelectorAll('.empty-invites li')].map((li) => {
              const r = (e) => e.getBoundingClientRect();
              const name = li.querySelector('b'), line = li.querySelector('small');
              const lines = (e) => r(e).height / parseFloat(getComputedStyle(e).lineHeight);
              const accept = [...li.querySelectorAll('button')].find((b) => b.textContent === 'Accept');
              return [name.textContent, lines(name), lines(line), r(accept).bottom <= r(line).top + 0.5,
                      name.getAttribute('title') === name.textContent];
            })""")
        j.check(f"at {width}x{height} each invitation takes two lines, its name beside its buttons",
                len(rows) == 2 and all(r[1] < 1.5 and r[2] < 1.5 and r[3] and r[4] for r in rows), repr(rows))
        j.s.execute("document.querySelector('form.signin-card button[type=submit]').scrollIntoView({block: 'nearest'})")
        submit = j.s.execute(RECT, "form.signin-card button[type=submit]")
        j.check(f"at {width}x{height} the welcome form's button can be brought into view",
                inside(submit, {"left": 0, "top": 0, "right": width, "bottom": height}), repr(submit))

    each_size(j, "welcome", invites_read)


def layout_board(j):
    """Long tags on tiles and in the filter, a long card with a toast, the rule editor and board settings."""
    token, uid = j.cloud.sign_up("Ann Lee", "ann@example.com")
    me = f"u{uid}"
    description = "\n\n".join(
        f"Step {n}: check the export for the accounts of region {n}, compare the totals with the ledger and note "
        "every difference in the sheet, with the invoice numbers." for n in range(1, 13))
    data = board_json("work", "Billing", "BIL", ["To do", "Doing", "Done"],
                      [(0, "Reconcile the billing export with the ledger", [me]), (0, "Short one", []),
                       (1, "Draft the release notes", [])], [(me, "Ann Lee")])
    data["tags"] = [{"id": "t1", "name": LONG_TAG, "color": "#ef5b5b"},
                    {"id": "t2", "name": LONGER_TAG, "color": "#5b9dff"},
                    {"id": "t3", "name": "Backend", "color": "#3ecf8e"}]
    first = data["cards"][0]
    first["tag_ids"] = ["t1", "t2", "t3"]
    first["description"] = description
    first["checklists"] = [{"id": "cl1", "title": "Regions", "items": [
        {"id": f"i{n}", "text": f"Region {n}", "done": n % 3 == 0} for n in range(1, 13)]}]
    data["cards"][2]["tag_ids"] = ["t2"]
    data["kinds"] = [{"id": "k1", "label": "Fix", "section": "Bug fixes", "color": "#ef5b5b"},
                     {"id": "k2", "label": "Feature", "section": "New features", "color": "#3ecf8e"},
                     {"id": "k3", "label": "Housekeeping", "section": "Maintenance", "color": "#f5a524"}]
    data["rules"] = [{
        "id": f"r{n}", "name": f"Escalate stuck work in Doing, round {n}", "enabled": True,
        "trigger": {"type": "card_moved", "list_id": "work-l1"}, "conditions": [{"type": "not_complete"}],
        "actions": [{"type": "set_priority", "priority": "high"}, {"type": "add_comment", "text": COMMENT}],
        "run_count": 0, "last_run": None} for n in range(1, 7)]
    seed_board(j, token, data)
    j.start()
    j.sign_in("ann@example.com", expect="board")
    j.s.wait_for("return document.querySelectorAll('.card').length === 3", 15.0)

    def tiles(width, height):
        cut = j.s.execute(CUT, ".card .tags .tag")
        j.check(f"at {width}x{height} a tag cut on a tile ends in an ellipsis and names itself whole in its title",
                bool(cut) and all(c[1] and c[2] for c in cut), repr(cut))

    each_size(j, "tiles", tiles)

    def filter_popover(width, height):
        # Opened afresh at each size: an open popover keeps the place it took.
        if j.s.execute("return !!document.querySelector('.popover')"):
            keys(j, "\ue00c")
            j.s.wait_for("return !document.querySelector('.popover')", 5.0)
        use(j, "Filter")
        j.s.wait_for("return !!document.querySelector('.popover .filter-sec')", 5.0)
        pop = j.s.execute("""
            const p = document.querySelector('.popover');
            const clear = [...p.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Clear all filters');
            clear.scrollIntoView({block: 'nearest'});
            const box = p.getBoundingClientRect(), c = clear.getBoundingClientRect();
            return {sideways: p.scrollWidth > p.clientWidth,
                    pop: {left: box.left, right: box.right, top: box.top, bottom: box.bottom},
                    clear: {left: c.left, right: c.right, top: c.top, bottom: c.bottom}};""")
        j.check(f"at {width}x{height} the filter popover does not scroll sideways and holds 'Clear all filters'",
                not pop["sideways"] and inside(pop["clear"], pop["pop"]), repr(pop))
        cut = j.s.execute(CUT, ".popover .tag")
        j.check(f"at {width}x{height} the popover's long tags end in an ellipsis with their whole name as title",
                bool(cut) and all(c[1] and c[2] for c in cut), repr(cut))

    each_size(j, "filter", filter_popover)
    # A long tag taken from the popover filters the board.
    j.s.click(j.find("return [...document.querySelectorAll('.popover .tag')]"
                     ".find((t) => t.textContent === arguments[0]) || null", LONGER_TAG))
    j.s.wait_for("return document.querySelectorAll('.card').length === 2", 5.0)
    j.check("the long tag filters the board to its two cards", True)
    keys(j, "\ue00c")
    j.s.wait_for("return !document.querySelector('.popover')", 5.0)
    j.s.click(j.find("return [...document.querySelectorAll('.filter-strip button')]"
                     ".find((b) => b.textContent.includes('Clear')) || null", "Clear"))
    j.s.wait_for("return document.querySelectorAll('.card').length === 3", 5.0)

    j.s.click(j.find("return [...document.querySelectorAll('.card .card-title')]"
                     ".find((t) => t.textContent.startsWith('Reconcile'))?.closest('.card') ?? null", "the long card"))
    j.s.wait_for("return !!document.querySelector('.card-modal .side')", 5.0)

    def card_dialog(width, height):
        j.s.execute("const m = document.querySelector('.card-modal'); m.scrollTop = m.scrollHeight")
        got = j.s.execute("""
            const m = document.querySelector('.card-modal');
            const side = m.querySelector('.side').getBoundingClientRect();
            const box = m.getBoundingClientRect();
            return {scrolled: m.scrollTop, sideTop: side.top, boxTop: box.top, sideBottom: side.bottom,
                    boxBottom: box.bottom};""")
        j.check(f"at {width}x{height} the dialog scrolls and 'Add to card' stays in view at its top",
                got["scrolled"] > 0 and got["boxTop"] - 0.5 <= got["sideTop"] <= got["boxTop"] + 40, repr(got))
        # A refused edit's toast, while the dialog is open.
        j.s.execute("window.__tvStore.act({type: 'set_title', card_id: 'no-such-card', title: 'x'})")
        j.s.wait_for("return !!document.querySelector('.toast')", 5.0)
        rects = j.s.execute("return [document.querySelector('.toast'), document.querySelector('.card-modal')]"
                            ".map((e) => { const r = e.getBoundingClientRect();"
                            " return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; })")
        j.check(f"at {width}x{height} the toast lies clear of the dialog", apart(*rects), repr(rects))

    each_size(j, "card-dialog", card_dialog)
    j.check("the refused edit left the card as it was",
            next(c for b in j.view()["state"]["boards"] for c in b["cards"] if c["id"] == "work-c0")["title"]
            == "Reconcile the billing export with the ledger")
    keys(j, "\ue00c")
    j.s.wait_for("return !document.querySelector('.card-modal')", 5.0)

    open_panel(j, "Automations", ".auto-modal")
    j.s.click(j.find("return document.querySelector('.rule-row')", "the first rule"))
    j.s.wait_for("return !!document.querySelector('.editor input[placeholder=\"Comment text\"]')", 5.0)

    def rule_editor(width, height):
        field = j.s.execute(RECT, ".editor input[placeholder='Comment text']")
        j.check(f"at {width}x{height} the comment field is wide enough to read (at least 260 px)",
                field is not None and field["width"] >= 260, repr(field))
        apart_rows = j.s.execute("""
            return [...document.querySelectorAll('.editor .item-row')].filter((row) => {
              const remove = row.querySelector('button[aria-label=Remove]');
              return remove && remove.getBoundingClientRect().top >= row.querySelector('select').getBoundingClientRect().bottom;
            }).map((row) => row.querySelector('select').value)""")
        j.check(f"at {width}x{height} each row's remove button stays on the row's first line", not apart_rows,
                repr(apart_rows))
        sums = j.s.execute("return [...document.querySelectorAll('.rule-sum')].map((s) => s.textContent)")
        shown = [s[s.index("“") + 1:s.index("”")] for s in sums if "“" in s]
        j.check(f"at {width}x{height} a long comment in a summary is cut after a whole word and ends in an ellipsis",
                bool(shown) and all(s.endswith("…") and COMMENT.startswith(s[:-1])
                                    and COMMENT[len(s) - 1] in " ," for s in shown), repr(shown))

    each_size(j, "rule-editor", rule_editor)

    # A new rule lands at the end of the list, brought into view.
    j.s.click(j.find("return [...document.querySelectorAll('.auto-list button')]"
                     ".find((b) => b.textContent.includes('New automation')) || null", "New automation"))
    j.s.wait_for("return !!document.querySelector('.rule-name')", 5.0)
    j.s.send_keys(j.find("return document.querySelector('.rule-name')", "name"), "Brand new rule")
    j.s.execute("""
        const choose = (select, text) => {
          select.value = [...select.options].find((o) => o.text === text).value;
          select.dispatchEvent(new Event('change', { bubbles: true }));
        };
        const selects = () => [...document.querySelectorAll('.editor select')];
        choose(selects()[0], 'a card is added or moved to');
        choose(selects()[1], 'Done');""")
    j.s.click(j.find("return [...document.querySelectorAll('.editor button')]"
                     ".find((b) => b.textContent.includes('Add action')) || null", "Add action"))
    j.s.click(j.find("return [...document.querySelectorAll('.editor-foot button')]"
                     ".find((b) => b.textContent.includes('Create automation')) || null", "Create automation"))
    j.s.wait_for("return document.querySelectorAll('.rule-row').length === 7", 10.0)
    j.check("the new rule is stored", any(r["name"] == "Brand new rule" for b in j.view()["state"]["boards"]
                                          for r in b["rules"]))
    place = j.s.wait_for("""
        const row = [...document.querySelectorAll('.rule-row')].find((r) => r.textContent.includes('Brand new rule'));
        const list = document.querySelector('.auto-list').getBoundingClientRect(), r = row.getBoundingClientRect();
        return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5 && [r.top, r.bottom, list.top, list.bottom];""",
                         5.0)
    j.check("the new rule's row is scrolled into view", bool(place), repr(place))
    both_themes(j, f"new-rule-{SIZES[-1][0]}x{SIZES[-1][1]}")
    keys(j, "\ue00c")
    j.s.wait_for("return !document.querySelector('.auto-modal')", 5.0)

    open_panel(j, "Board settings", ".settings-modal")
    j.s.click(j.find("return [...document.querySelectorAll('.settings-nav button')]"
                     ".find((b) => b.textContent.includes('Types')) || null", "Types"))
    j.s.wait_for("return document.querySelectorAll('.entity-row').length === 3", 5.0)

    def types_rows(width, height):
        columns = j.s.execute("""
            return [...document.querySelectorAll('.entity-row')].map((row) =>
              [...row.querySelectorAll('input, button.icon-btn')].map((e) => Math.round(e.getBoundingClientRect().left)));""")
        j.check(f"at {width}x{height} the Types rows' fields and buttons line up in columns",
                len({tuple(c) for c in columns}) == 1, repr(columns))

    each_size(j, "types", types_rows)


def open_panel(j, name, selector):
    """Opens a panel from the top bar, or from its More menu where the bar folded it."""
    use(j, name)
    j.s.wait_for(f"return !!document.querySelector({selector!r})", 5.0)


JOURNEYS = {
    "layout-entry": entry_screens,
    "layout-board": layout_board,
}
