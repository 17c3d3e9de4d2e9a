#!/usr/bin/env python3
"""Journeys through the board's panels: automations, board settings and the report.

Each journey prepares an account and a board in the real cloud service, signs in
through the page and works the panel with real clicks and key strokes; every
effect is checked in the program's View (get_view) or in the service itself.
"""

import json
import os
import re
import struct
import tempfile
import urllib.error
import urllib.request
import zlib

from e2e_journeys import PASSWORD, WebDriverError, board_json, eventually

# The element of a button or link by its trimmed text, or by its aria-label.
BUTTON = """
const want = arguments[0];
return [...document.querySelectorAll('button, a, [role=button]')]
  .find((b) => b.textContent.trim() === want || b.getAttribute('aria-label') === want) || null;
"""

# The option of a select whose text is arguments[1].
OPTION = "return [...arguments[0].options].find((o) => o.text === arguments[1]) || null"

KEY_CONTROL = "\ue009"


def prepare(j, kinds=(), completed=()):
    """An account and its board "Roadmap" (lists To do, Doing, Done) in the cloud; signs in."""
    token, uid = j.cloud.sign_up("Ann Lee", "ann@example.com")
    data = board_json("roadmap", "Roadmap", "RM", ["To do", "Doing", "Done"],
                      [(0, "Ship the beta", []), (0, "Write release notes", []), (1, "Dark mode", []),
                       (2, "Crash on save", [])])
    data["kinds"] = [{"id": k, "label": label, "section": section, "color": color}
                     for k, label, section, color in kinds]
    for number, kind in completed:
        card = data["cards"][number - 1]
        card["completed"] = True
        card["completed_at"] = "2026-01-06T09:00:00.000Z"
        card["kind"] = kind
    status, reply = j.cloud.call("POST", "boards", {"id": "roadmap", "data": data}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    # A busy machine can take longer than the harness's 15 s to show the first screen.
    j.connect()
    j.wait_screen("sign-in", timeout=60.0)
    j.type("Email", "ann@example.com")
    j.type("Password", PASSWORD)
    j.submit()
    j.wait_screen("board", timeout=60.0)
    # The board's facts arrive with the first refresh; uploads need them.
    if not eventually(lambda: "roadmap" in j.view()["meta"]):
        raise WebDriverError("the board's facts never arrived from the cloud")
    return token, uid


def board(j):
    return next(b for b in j.view()["state"]["boards"] if b["id"] == "roadmap")


def press(j, label):
    j.s.click(j.find(BUTTON, label))


def choose(j, select, text):
    """Picks an entry of a menu the way a user does: a click on the option."""
    option = j.s.execute(OPTION, select, text)
    if option is None:
        raise WebDriverError(f"no entry {text!r} in the menu")
    j.s.click(option)


def editor_select(j, row, index):
    """The index-th menu of the row-th item row of the rule editor."""
    select = j.s.execute("return document.querySelectorAll('.editor .item-row')[arguments[0]]"
                         "?.querySelectorAll('select')[arguments[1]] ?? null", row, index)
    if select is None:
        raise WebDriverError(f"no menu {index} in row {row} of the editor")
    return select


def wait_toast(j, text, timeout=10.0):
    return j.s.wait_for("return (document.querySelector('.toast')?.textContent ?? null) === arguments[0]",
                        timeout, text)


def chord(j, modifier, key):
    """Presses modifier+key as one WebDriver key action sequence."""
    j.s._call("POST", f"/session/{j.s.id}/actions", {"actions": [{
        "type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
            {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier},
        ]}]})
    j.s._call("DELETE", f"/session/{j.s.id}/actions")


def shot(j, what):
    """A screenshot of the page at rest, with the dialogs' entrance animations ended."""
    j.shot(what)


def both_themes(j, what):
    """A screenshot in the current theme and one in the other."""
    shot(j, what + "-" + j.s.execute("return document.documentElement.getAttribute('data-theme')"))
    j.s.execute("document.querySelector('button[aria-label=\"Toggle theme\"]').click()")
    shot(j, what + "-" + j.s.execute("return document.documentElement.getAttribute('data-theme')"))


def png(width, height):
    """A PNG of the given size with a gradient in it, from the standard library alone."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        shade = (y * 255) // max(1, height - 1)
        rows.extend(bytes((shade, 90, 255 - shade)) * width)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def jpeg_size(data):
    """Width and height from a JPEG's start-of-frame segment, or None."""
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


def fetch(url):
    """(status, body) of a plain GET."""
    try:
        with urllib.request.urlopen(url, timeout=10) as resp:
            return resp.status, resp.read()
    except urllib.error.HTTPError as e:
        return e.code, b""


def recipe_fires(j):
    """A recipe added from the panel runs when a card reaches the list it names."""
    prepare(j)
    press(j, "Automations")
    j.s.wait_for("return document.querySelector('.auto-modal') !== null", 5.0)
    j.check("a board without rules says so",
            "No automations yet." in (j.text(".auto-list") or ""))
    blurb = j.s.execute("return [...document.querySelectorAll('.recipe')].map((r) => r.textContent)")
    j.check("the recipes name the board's own done list",
            any("Moving into “Done” marks the card complete" in b for b in blurb), repr(blurb))
    both_themes(j, "recipes")

    j.s.click(j.find("return [...document.querySelectorAll('.recipe')]"
                     ".find((r) => r.textContent.includes(arguments[0])) || null", "Cards reaching Done are complete"))
    j.check("the recipe opens in the editor with its name",
            j.s.execute("return document.querySelector('.rule-name').value") == "Cards reaching Done are complete")
    press(j, "Create automation")
    j.s.wait_for("return document.querySelectorAll('.rule-row').length === 1", 10.0)
    rules = board(j)["rules"]
    j.check("the rule is stored with the Done list as its trigger",
            len(rules) == 1 and rules[0]["trigger"] == {"type": "card_moved", "list_id": "roadmap-l2"}
            and rules[0]["actions"] == [{"type": "mark_complete"}, {"type": "complete_checklists"}]
            and rules[0]["enabled"] is True and re.fullmatch(r"[0-9a-f]{32}", rules[0]["id"]) is not None,
            json.dumps(rules))

    # The card moves to Done (one edit, as the board's drag and drop sends it).
    status, _ = j.s.invoke("dispatch", {"boardId": "roadmap", "action": {
        "type": "move_card", "card_id": "roadmap-c1", "list_id": "roadmap-l2", "before_id": None}})
    j.check("the move is accepted", status == "ok")
    b = board(j)
    moved = next(c for c in b["cards"] if c["id"] == "roadmap-c1")
    runs = [a["text"] for a in moved["activity"] if a["automated"]]
    j.check("the card's activity shows the run", "Automation “Cards reaching Done are complete” ran" in runs,
            json.dumps(moved["activity"]))
    j.check("the rule completed the card and counted the run",
            moved["completed"] is True and b["rules"][0]["run_count"] == 1)
    j.s.wait_for("return (document.querySelector('.rule-meta')?.textContent ?? '').startsWith('Ran 1×')", 20.0)
    j.check("the panel shows the run once the page has the new view",
            j.text(".rule-meta").startswith("Ran 1× · last "))
    shot(j, "ran")


def rule_from_menus(j):
    """A rule built from the menus is saved exactly as chosen, then switched off."""
    prepare(j)
    press(j, "Automations")
    press(j, "New automation")
    j.s.send_keys(j.find("return document.querySelector('.rule-name')", "name"), "Escalate stuck work")
    choose(j, editor_select(j, 0, 0), "a card is added or moved to")
    choose(j, editor_select(j, 0, 1), "Doing")
    press(j, "Add condition")
    choose(j, editor_select(j, 1, 0), "is not complete")
    press(j, "Create automation")
    got = j.s.wait_for("const b = document.activeElement;"
                       " return b?.getAttribute('aria-label') === 'Add action'"
                       " && document.getElementById(b.getAttribute('aria-describedby') || '')?.textContent || null", 5.0)
    j.check("a rule without an action is refused at 'Add action', which says so and has the focus",
            got == "Add at least one action.", repr(got))
    press(j, "Add action")
    choose(j, editor_select(j, 2, 0), "set the priority to")
    choose(j, editor_select(j, 2, 1), "High")
    press(j, "Add action")
    choose(j, editor_select(j, 3, 0), "move the card to")
    choose(j, editor_select(j, 3, 1), "To do")
    choose(j, editor_select(j, 3, 2), "bottom of list")
    shot(j, "editor")
    press(j, "Create automation")
    j.s.wait_for("return document.querySelectorAll('.rule-row').length === 1", 10.0)
    rule = board(j)["rules"][0]
    j.check("the rule is stored exactly as built", {k: rule[k] for k in ("name", "enabled", "trigger", "conditions",
                                                                          "actions", "run_count", "last_run")} == {
        "name": "Escalate stuck work", "enabled": True,
        "trigger": {"type": "card_moved", "list_id": "roadmap-l1"},
        "conditions": [{"type": "not_complete"}],
        "actions": [{"type": "set_priority", "priority": "high"},
                    {"type": "move_to_list", "list_id": "roadmap-l0", "position": "bottom"}],
        "run_count": 0, "last_run": None}, json.dumps(rule))
    summary = j.text(".rule-sum")
    j.check("the row reads the rule as a sentence",
            summary == "When a card is added or moved to Doing if is not complete  set the priority to High, "
                       "move the card to To do (bottom)", repr(summary))

    j.s.click(j.find("return document.querySelector('.rule-row [role=switch]')", "switch"))
    j.check("the switch turns the rule off", eventually(lambda: board(j)["rules"][0]["enabled"] is False))
    j.s.wait_for("return document.querySelector('.rule-row.off') !== null", 5.0)
    j.check("the editor stays closed", j.s.execute("return document.querySelector('.editor')") is None)
    both_themes(j, "switched-off")


def settings(j):
    """Renaming the board, its accent colour, a new tag and a new card type."""
    prepare(j)
    press(j, "Board settings")
    j.s.wait_for("return document.querySelector('.settings-modal') !== null", 5.0)
    j.s.send_keys(j.find("return document.querySelector('input[placeholder=\"New tag name\"]')", "tag"), "urgent\ue007")
    j.check("Enter adds the tag", eventually(lambda: [t["name"] for t in board(j)["tags"]] == ["urgent"]))
    j.s.wait_for("return document.querySelector('input[placeholder=\"New tag name\"]').value === ''", 5.0)

    press(j, "Types")
    j.s.send_keys(j.find("return document.querySelector('input.bracket-in')", "type label"), "Fix")
    j.s.send_keys(j.find("return document.querySelector('input[placeholder^=\"Report heading\"]')", "heading"),
                  "Fixed")
    press(j, "Add")
    j.check("the card type is added with its heading",
            eventually(lambda: [(k["label"], k["section"]) for k in board(j)["kinds"]] == [("Fix", "Fixed")]))
    j.s.wait_for("return document.querySelectorAll('.entity-row').length === 1", 5.0)
    shot(j, "types")

    press(j, "Board")
    j.type("Name", "Launch plan", clear=True)
    j.s.send_keys(j.field("Name"), "\ue007")
    j.check("the board is renamed", eventually(lambda: board(j)["name"] == "Launch plan"))
    press(j, "Rose")
    j.check("the accent colour is stored", eventually(lambda: board(j)["color"] == "rose"))
    j.s.wait_for("return document.documentElement.getAttribute('data-accent') === 'rose'", 5.0)
    j.check("the panel's head shows the new name",
            j.text(".settings-modal .panel-board") == "Launch plan")
    both_themes(j, "board-tab")


def background_image(j):
    """An image is resized in the page, served by the service, then removed with the board's background."""
    prepare(j)
    press(j, "Board settings")
    press(j, "Board")
    folder = tempfile.mkdtemp(prefix="tv-bg-")
    broken = os.path.join(folder, "broken.png")
    with open(broken, "wb") as f:
        f.write(b"not an image at all")
    upload = j.find("return document.querySelector('input[type=file]')", "file chooser")
    j.s.send_keys(upload, broken)
    wait_toast(j, "Couldn't read that image.")
    j.check("an image that cannot be decoded uploads nothing", board(j)["background"] is None)

    wide = os.path.join(folder, "wide.png")
    with open(wide, "wb") as f:
        f.write(png(4000, 1000))
    j.s.send_keys(j.find("return document.querySelector('input[type=file]')", "file chooser"), wide)
    j.check("the board's background becomes the uploaded image",
            eventually(lambda: (board(j)["background"] or {}).get("kind") == "image", 30.0))
    url = board(j)["background"]["value"]
    j.check("the image lives in the cloud's media folder",
            re.fullmatch(re.escape(j.cloud.origin) + r"/media/bg/[0-9a-f]{32}\.jpg", url) is not None, url)
    status, data = fetch(url)
    j.check("the service serves it as a 2560 x 640 JPEG", status == 200 and jpeg_size(data) == (2560, 640),
            f"{status} {jpeg_size(data)}")
    j.s.wait_for("return document.querySelector('button[title=\"Upload an image\"]').textContent.trim() === 'Replace'",
                 10.0)
    both_themes(j, "image")

    press(j, "Plain")
    j.check("Plain removes the background", eventually(lambda: board(j)["background"] is None))
    j.check("the service forgets the image", eventually(lambda: fetch(url)[0] == 404))
    shot(j, "plain")


def report_copy(j):
    """The report groups completed typed cards; its Markdown reaches the clipboard whole."""
    prepare(j, kinds=[("add", "Add", "Added", "#3ecf8e"), ("fix", "Fix", "Fixed", "#ef5b5b")],
            completed=[(4, "fix"), (2, "add"), (3, None)])
    press(j, "Report")
    j.s.wait_for("return document.querySelector('.pn-modal') !== null", 5.0)
    want = "# Summary\n\n## Added\n- Write release notes (RM-2)\n\n## Fixed\n- Crash on save (RM-4)\n"
    j.check("the preview shows the Markdown", j.text(".pn-preview") == want, repr(j.text(".pn-preview")))
    j.check("the untyped card waits for a type", j.text(".pn-untyped-head") == "No type yet · 1")
    both_themes(j, "report")

    press(j, "Copy as Markdown")
    wait_toast(j, "Report copied to clipboard")
    field = j.s.execute("const t = document.createElement('textarea'); t.id = 'paste-here';"
                        "t.style.cssText = 'position:fixed;top:0;left:0;z-index:999';"
                        "document.body.appendChild(t); t.focus(); return t;")
    j.s.click(field)
    chord(j, KEY_CONTROL, "v")
    got = j.s.wait_for("return document.getElementById('paste-here').value || null", 5.0)
    j.check("pasting gives the report text exactly", got == want, repr(got))
    j.s.execute("document.getElementById('paste-here').remove()")

    j.s.click(j.find("return document.querySelector('.pn-untyped .kind-mini[title=\"Mark as [Add]\"]')", "Mark as"))
    j.check("'Mark as' gives the card its type",
            eventually(lambda: next(c for c in board(j)["cards"] if c["number"] == 3)["kind"] == "add"))
    j.s.wait_for("return document.querySelector('.pn-untyped') === null", 5.0)
    j.check("the card moves into its section at once", "- Dark mode (RM-3)" in j.text(".pn-preview"))


JOURNEYS = {
    "panels-recipe": recipe_fires,
    "panels-rule": rule_from_menus,
    "panels-settings": settings,
    "panels-background": background_image,
    "panels-report": report_copy,
}
