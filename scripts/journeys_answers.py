"""Journeys of the program's answers to the page: answers of a megabyte and
more are made apart from the others (and released as soon as they are sent);
they must reach the page whole, text beyond ASCII included, one after another;
keys typed in the long text's editor reach the View with the rest unchanged.

Each effect is checked in the program's View (get_view) and in the page's store.
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from e2e_journeys import WebDriverError, board_json, chord, eventually
from journeys_frame import both_themes
from journeys_window import focus_window, set_size

# About 1.5 MB of text, with characters outside ASCII and outside the BMP.
LONG_TEXT = "".join(f"Line {i}: Größe → naïve ✓ 🚀 \"quoted\" \\ end\n" for i in range(32_000))

STORE_DESCRIPTION = """
const board = window.__tvStore && window.__tvStore.board();
const card = board && board.cards.find((c) => c.title === arguments[0]);
return card ? card.description : null;
"""


def long_answers(j):
    """A board whose View is over a megabyte: the first View, get_view answers and an edit's answer."""
    token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    data = board_json("big", "Big", "BIG", ["To do", "Done"], [(0, "Long one", []), (0, "Short one", [])],
                      [(f"u{ann}", "Ann Lee")])
    data["cards"][0]["description"] = LONG_TEXT
    status, reply = j.cloud.call("POST", "boards", {"id": "big", "data": data}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    j.start()
    j.sign_in("ann@example.com", expect="board")

    j.s.wait_for("return !!window.__tvStore", 15)
    shown = j.s.execute(STORE_DESCRIPTION, "Long one")
    j.check("the page's first View holds the long text whole", shown == LONG_TEXT,
            f"{len(shown or '')} characters")
    for round_ in range(3):
        card = next(c for c in j.view()["state"]["boards"][0]["cards"] if c["title"] == "Long one")
        j.check(f"get_view answers the long text whole (answer {round_ + 1})", card["description"] == LONG_TEXT)
    # Long answers one after the other, each handed over while the last may still be on its way;
    # five to a script, so that a busy machine stays inside the script time-out.
    whole = 0
    for _ in range(4):
        got = j.s.execute_async(
            "const [text, done] = arguments;"
            "(async () => { let whole = 0;"
            "  for (let i = 0; i < 5; i++) {"
            "    const v = await window.__TAVRELLO__.invoke('get_view', {});"
            "    if (v.state.boards[0].cards.some((c) => c.description === text)) whole++; }"
            "  return whole;"
            "})().then(done, (e) => done(String(e)));",
            LONG_TEXT)
        whole = whole + got if isinstance(got, int) else got
        if not isinstance(whole, int):
            break
    j.check("20 long answers in a row all come whole", whole == 20, repr(whole))

    moved = j.s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const board = window.__tvStore.board();"
        "const card = board.cards.find((c) => c.title === 'Short one');"
        "window.__tvStore.act({ type: 'move_card', card_id: card.id, list_id: board.lists[1].id, before_id: null })"
        "  .then(done, (e) => done(String(e)));")
    j.check("an edit of the board is answered", moved is True, repr(moved))
    board = j.view()["state"]["boards"][0]
    short = next(c for c in board["cards"] if c["title"] == "Short one")
    j.check("the edit is in the View", short["list_id"] == board["lists"][1]["id"])
    j.check("the long text is still whole in the page after the edit",
            j.s.execute(STORE_DESCRIPTION, "Long one") == LONG_TEXT)
    j.shot("board")

    edit_long_text(j)


# The long description's editor: what its first blocks show, and which block
# (its id, b0 the first) has the caret where.
BLOCKS = """
const areas = [...document.querySelectorAll('.card-modal .desc-blocks textarea')];
const a = document.activeElement;
return [areas.slice(0, 2).map((b) => b.value), areas.includes(a) ? a.dataset.blockId : null, a.selectionStart];
"""
# The focused field's length in UTF-16 units, as its caret counts.
AT_END = "return document.activeElement.value.length"
CONTROL, ENTER, UP, RIGHT, DOWN = "\ue009", "\ue007", "\ue013", "\ue014", "\ue015"


def edit_long_text(j):
    """Keys in the long description's editor, in blocks: one at the first block's start, one after
    Right at its end, one after Down in the second's last line, and Up back from the third's
    first line; Ctrl+Enter saves the whole text."""
    j.s.click(j.find("return [...document.querySelectorAll('.card')]"
                     ".find((c) => c.textContent.includes(arguments[0])) || null", "Long one"))
    j.s.click(j.find("return document.querySelector(arguments[0])", ".card-modal .desc-edit-btn"))
    # The rows beside the focused one are drawn in the render after the focus comes.
    j.s.wait_for("return (document.activeElement?.matches('.card-modal .desc-blocks textarea') ?? false)"
                 " && document.querySelectorAll('.card-modal .desc-blocks textarea').length >= 2", 15)
    (first, second), focus, caret = j.s.execute(BLOCKS)
    j.check("the editor opens in blocks, the caret at the first one's start",
            (focus, caret) == ("b0", 0) and LONG_TEXT.startswith(f"{first}\n{second}\n"), f"{focus}, {caret}")
    chord(j.s, "x")
    j.s.execute("document.activeElement.setSelectionRange(1e9, 1e9)")
    chord(j.s, RIGHT)
    j.check("Right at a block's end goes to the next one's start", j.s.execute(BLOCKS)[1:] == ["b1", 0])
    chord(j.s, "y")
    j.s.execute("const a = document.activeElement; a.setSelectionRange(a.value.length - 3, a.value.length - 3)")
    chord(j.s, DOWN)
    j.check("Down in a block's last line goes to the next one's start",
            eventually(lambda: j.s.execute(BLOCKS)[1:] == ["b2", 0], 5.0))
    chord(j.s, "z")
    chord(j.s, UP)
    j.check("Up in a block's first line goes to the end of the one before",
            eventually(lambda: j.s.execute(BLOCKS)[1:] == ["b1", j.s.execute(AT_END)], 5.0), repr(j.s.execute(BLOCKS)[1:]))
    j.shot("long description in blocks")
    for width, height in ((1024, 640), (900, 600)):
        set_size(j, width, height)
        focus_window()
        j.s.wait_for("return document.hasFocus()", 5.0)
        both_themes(j, f"long description in blocks {width}")
    j.check("the caret stays in its block while the window changes size",
            j.s.execute(BLOCKS)[1] == "b1")
    chord(j.s, CONTROL, ENTER)
    rest = LONG_TEXT[len(first) + len(second) + 2:]
    expected = f"x{first}\ny{second}\nz{rest}"
    j.check("the keys reach the View, the rest of the text as it was", eventually(
        lambda: next(c for c in j.view()["state"]["boards"][0]["cards"] if c["title"] == "Long one")["description"]
        == expected, 30.0))
    j.shot("long description saved")


JOURNEYS = {
    "long-answers": long_answers,
}
