"""Journeys through the card dialog: every field of a card, a checklist's life,
comments that mention and remind people, and a comment refused on a board
the user may only view. Each edit is checked in the program's View, and each
notification in the cloud service's own list of the person it was meant for."""

import datetime
import json

from e2e_journeys import WebDriverError, board_json, chord, eventually

# The button whose trimmed text is arguments[0], inside the first element that
# matches arguments[1] (the whole page when it is null).
BUTTON_IN = """
const root = arguments[1] ? document.querySelector(arguments[1]) : document;
if (!root) return null;
return [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) || null;
"""

DIALOG = ".card-modal"
POPOVER = ".popover"
COMPOSER = "textarea[placeholder^='Write a comment']"
TOAST = "return document.querySelector('.toast')?.textContent ?? null"

ENTER = "\ue007"
ESCAPE = "\ue00c"
BACKSPACE = "\ue003"
CONTROL = "\ue009"


class CardPage:
    """The board screen of one journey, seen through the card dialog."""

    def __init__(self, j, board_id):
        self.j = j
        self.board_id = board_id

    # --- the page

    def el(self, selector):
        return self.j.find("return document.querySelector(arguments[0])", selector)

    def button(self, text, within=DIALOG):
        element = self.j.s.execute(BUTTON_IN, text, within)
        if element is None:
            raise WebDriverError(f"no button {text!r} in {within}")
        return element

    def press(self, text, within=DIALOG):
        self.j.s.click(self.button(text, within))

    def click(self, selector):
        self.j.s.click(self.el(selector))

    def exists(self, selector):
        return self.j.s.execute("return document.querySelector(arguments[0]) !== null", selector)

    def wait(self, script, *args, timeout=10.0):
        return self.j.s.wait_for(script, timeout, *args)

    def wait_gone(self, selector):
        self.wait("return document.querySelector(arguments[0]) === null", selector)

    def chord(self, *keys):
        """Presses keys together on the focused element, as WebDriver actions."""
        chord(self.j.s, *keys)

    def replace_text(self, selector, text):
        """Focuses a field, selects its text and types over it."""
        field = self.el(selector)
        self.j.s.click(field)
        self.chord(CONTROL, "a")
        self.j.s.send_keys(field, BACKSPACE + text)

    def pick(self, label):
        """Clicks the row of the open popover's menu whose label is label."""
        self.j.s.click(self.j.find(
            "return [...document.querySelectorAll('.popover .menu > button')]"
            ".find((b) => b.querySelector('.grow')?.textContent === arguments[0]) || null", label))

    def open_card(self, title):
        tile = self.j.find("return [...document.querySelectorAll('.card-wrap article.card')]"
                           ".find((a) => a.querySelector('.card-title').textContent === arguments[0]) || null", title)
        self.j.s.click(tile)
        self.wait("return document.querySelector(arguments[0]) !== null", DIALOG)

    def close_dialog(self):
        """Escape on the dialog's close button: nothing else takes the key."""
        self.j.s.send_keys(self.el(f"{DIALOG} button[aria-label=Close]"), ESCAPE)
        self.wait_gone(DIALOG)

    def toast(self, text, timeout=10.0):
        """Waits for the toast to read text; returns what it last read."""
        try:
            self.wait(f"return ({TOAST[7:]}) === arguments[0]", text, timeout=timeout)
        except WebDriverError:
            pass
        return self.j.s.execute(TOAST)

    # --- the program's data

    def board(self):
        return next(b for b in self.j.view()["state"]["boards"] if b["id"] == self.board_id)

    def card(self, title_or_id):
        return next(c for c in self.board()["cards"] if title_or_id in (c["id"], c["title"]))

    def until(self, what, condition, timeout=10.0):
        """Checks that the View comes to satisfy the condition; a failure
        prints what the page shows (a toast, the focused element)."""
        ok = eventually(condition, timeout)
        detail = "" if ok else self.j.s.execute(
            "const t = document.querySelector('.toast');"
            "const a = document.activeElement;"
            "return `toast: ${t ? t.textContent : 'none'}; focus: ${a ? a.outerHTML.slice(0, 120) : 'none'}`;")
        self.j.check(what, ok, detail)
        return ok


def cloud_board(j, token, board_id, name, key, cards, members, kinds=()):
    data = board_json(board_id, name, key, ["To do", "Doing", "Done"], [(0, t, []) for t in cards], members)
    data["kinds"] = [{"id": k, "label": label, "section": section, "color": "#ef5b5b"}
                     for k, label, section in kinds]
    status, reply = j.cloud.call("POST", "boards", {"id": board_id, "data": data}, token=token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")


def share(j, owner_token, board_id, email, role, invitee_token):
    status, reply = j.cloud.call("POST", f"boards/{board_id}/access", {"email": email, "role": role}, token=owner_token)
    if status != 200:
        raise WebDriverError(f"share: {status} {reply}")
    _, invites = j.cloud.call("GET", "invites", token=invitee_token)
    for invite in invites["invites"]:
        if invite["board_id"] == board_id:
            j.cloud.call("POST", f"invites/{invite['id']}/accept", token=invitee_token)


def notifications(j, token):
    status, reply = j.cloud.call("GET", "notifications", token=token)
    if status != 200:
        raise WebDriverError(f"notifications: {status} {reply}")
    return reply["notifications"]


def signed_in(j, cards, members=lambda ann, bob: [], with_bob=False):
    """Ann (and Bob) in the cloud, Ann's board "Crew" with the cards, Ann on the board screen."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com") if with_bob else (None, None)
    cloud_board(j, ann_token, "crew", "Crew", "CRW", cards,
                [(f"u{ann}", "Ann Lee")] + members(ann, bob), kinds=[("fix", "Fix", "Fixed")])
    j.start()
    j.sign_in("ann@example.com", expect="board")
    return CardPage(j, "crew"), (ann_token, ann), (bob_token, bob)


def card_fields(j):
    """Every field of a card edited in the dialog and found in the View."""
    page, _, (_, bob) = signed_in(
        j, ["Fix login", "Old idea"], members=lambda a, b: [(f"u{b}", "Bob Stone")], with_bob=True)
    page.open_card("Fix login")
    j.check("the dialog shows the card key", j.text(f"{DIALOG} .card-key") == "CRW-1", repr(j.text(f"{DIALOG} .card-key")))
    card_id = page.card("Fix login")["id"]
    j.shot("dialog-dark")

    page.replace_text(f"{DIALOG} .card-title-input", "Fix the login page")
    j.s.send_keys(page.el(f"{DIALOG} .card-title-input"), ENTER)
    page.until("Enter commits the title", lambda: page.card(card_id)["title"] == "Fix the login page")

    page.click(f"{DIALOG} .prio-pill")
    page.pick("High")
    page.until("the priority menu sets the priority", lambda: page.card(card_id)["priority"] == "high")

    page.click(f"{DIALOG} .kind-badge")
    page.pick("→ Fixed")
    page.until("the type menu sets the type", lambda: page.card(card_id)["kind"] == "fix")

    page.press("Members")
    page.wait("return document.querySelector('.popover .search-in') === document.activeElement")
    page.pick("Bob Stone")
    page.until("a members row assigns the member", lambda: page.card(card_id)["member_ids"] == [f"u{bob}"])
    j.check("the members picker stays open", page.exists(POPOVER))
    j.s.send_keys(page.el(f"{POPOVER} .search-in"), ESCAPE)
    page.wait_gone(POPOVER)
    j.check("Escape closes the popover and leaves the dialog open", page.exists(DIALOG))

    page.press("Tags")
    j.s.send_keys(page.el(f"{POPOVER} .search-in"), "urgent")
    page.press("Create “urgent”", POPOVER)
    j.s.click(j.find("return document.querySelector('.popover .swatch[aria-label=\"#ef5b5b\"]')", "red swatch"))
    j.shot("tags-create")
    page.press("Create “urgent”", POPOVER)
    page.until("creating a tag adds it to the board in the chosen colour",
               lambda: [(t["name"], t["color"]) for t in page.board()["tags"]] == [("urgent", "#ef5b5b")])
    page.wait("return document.querySelector('.popover .tag-row') !== null")
    page.click(f"{POPOVER} .tag-row")
    page.until("a tag row puts the tag on the card", lambda: len(page.card(card_id)["tag_ids"]) == 1)
    j.s.send_keys(page.el(f"{POPOVER} .search-in"), ESCAPE)
    page.wait_gone(POPOVER)

    page.press("Dates")
    page.press("Tomorrow", POPOVER)
    page.press("Save", POPOVER)
    tomorrow = datetime.date.today() + datetime.timedelta(days=1)

    def due_tomorrow_at_five():
        due = page.card(card_id)["due_date"]
        if not due:
            return False
        local = datetime.datetime.fromisoformat(due.replace("Z", "+00:00")).astimezone()
        return (local.date(), local.hour, local.minute) == (tomorrow, 17, 0)
    page.until("'Tomorrow' and 'Save' set the due date to 17:00 tomorrow", due_tomorrow_at_five)
    page.wait("return document.querySelector('.date-chip') !== null")

    page.click(f"{DIALOG} .crumbs .link-btn")
    page.pick("Doing")
    doing = page.board()["lists"][1]["id"]
    page.until("the list menu moves the card", lambda: page.card(card_id)["list_id"] == doing)
    j.check("the header names the new list", (j.text(f"{DIALOG} .crumbs .link-btn") or "").strip() == "Doing")

    page.press("Add a more detailed description…")
    description = "Steps:\n- open **login**\n- see [docs](https://example.com/docs)\n\nThen check the header."
    # A line break is typed as the Enter key.
    j.s.send_keys(page.el(f"{DIALOG} .desc-edit textarea"), description.replace("\n", ENTER))
    page.press("Save")
    page.until("the description is stored exactly as typed", lambda: page.card(card_id)["description"] == description)
    page.wait("return document.querySelector('.desc-view strong')?.textContent === 'login'")
    gaps = j.s.execute("return [...document.querySelectorAll('.md.desc-view > :not(:first-child)')]"
                       ".map((b) => getComputedStyle(b).marginTop)")
    j.check("the description's blocks and paragraphs have a gap between them",
            len(gaps) >= 2 and all(g == "8px" for g in gaps), repr(gaps))

    page.click(f"{DIALOG} .check-circle.lg")
    page.until("the round check completes the card", lambda: page.card(card_id)["completed"] is True)
    page.wait("return document.querySelector('.card-modal .pill.done') !== null")
    j.shot("dialog-filled-dark")

    page.close_dialog()
    j.s.click(j.find("return document.querySelector(`button[aria-label='Toggle theme']`)", "Toggle theme"))
    page.wait("return document.documentElement.getAttribute('data-theme') === 'light'")
    page.open_card("Fix the login page")
    j.shot("dialog-filled-light")
    page.press("Dates")
    j.shot("dates-light")
    j.s.send_keys(page.el(f"{POPOVER} input[type=time]"), ESCAPE)
    page.wait_gone(POPOVER)

    page.press("Archive")
    page.wait_gone(DIALOG)
    page.until("'Archive' archives the card and closes the dialog", lambda: page.card(card_id)["archived"] is True)

    page.open_card("Old idea")
    page.press("Delete")
    page.wait("return document.querySelector('[role=alertdialog]') !== null")
    j.shot("delete-confirm-light")
    page.press("Delete card", "[role=alertdialog]")
    page.wait_gone(DIALOG)
    page.until("a confirmed delete removes the card",
               lambda: [c["title"] for c in page.board()["cards"]] == ["Fix the login page"])


def card_checklist(j):
    """A checklist from its creation to its deletion."""
    page, _, _ = signed_in(j, ["Release"])
    page.open_card("Release")
    card_id = page.card("Release")["id"]
    page.press("Checklist")
    page.until("the side button adds a checklist named 'Checklist'",
               lambda: [cl["title"] for cl in page.card(card_id)["checklists"]] == ["Checklist"])

    # The new checklist opens with the focus in its item field.
    page.wait(f"return document.activeElement === document.querySelector('{DIALOG} .add-item')")
    field = page.el(f"{DIALOG} .add-item")
    j.s.send_keys(field, "Write tests" + ENTER)
    j.s.send_keys(field, "Ship it" + ENTER)
    page.until("Enter adds each item and keeps the field open", lambda: [
        i["text"] for i in page.card(card_id)["checklists"][0]["items"]] == ["Write tests", "Ship it"])
    j.s.send_keys(field, ESCAPE)
    page.wait_gone(f"{DIALOG} .add-item")
    j.check("Escape closes the item field, not the dialog", page.exists(DIALOG))

    # The item field has just been replaced by the add button: the click waits for that frame.
    j.s.settle()
    j.s.click(j.find("return document.querySelector(`.check-item input[aria-label='Write tests']`)", "tick"))
    page.until("ticking an item marks it done",
               lambda: [i["done"] for i in page.card(card_id)["checklists"][0]["items"]] == [True, False])
    page.wait("return document.querySelector('.progress-row span').textContent === '50%'")

    j.s.click(j.find("return [...document.querySelectorAll('.item-text')].find((e) => e.textContent === 'Ship it')",
                     "item text"))
    page.replace_text(f"{DIALOG} .item-edit", "Ship it today")
    j.s.send_keys(page.el(f"{DIALOG} .item-edit"), ENTER)
    page.until("an item edited in place keeps its new text",
               lambda: page.card(card_id)["checklists"][0]["items"][1]["text"] == "Ship it today")
    j.shot("checklist")

    page.press("Hide checked")
    page.wait("return document.querySelectorAll('.check-item').length === 1")
    j.check("hidden done items are counted on the button", page.button("Show checked (1)") is not None)
    page.press("Show checked (1)")
    page.wait("return document.querySelectorAll('.check-item').length === 2")

    j.s.click(j.find("return document.querySelectorAll(`.check-item button[aria-label='Delete item']`)[1]", "delete item"))
    page.until("an item's delete button removes it at once",
               lambda: len(page.card(card_id)["checklists"][0]["items"]) == 1)

    page.press("Delete")
    page.wait("return document.querySelector('[role=alertdialog]') !== null")
    j.check("deleting a checklist with items asks first",
            "Its 1 item(s) will be removed." in j.text("[role=alertdialog]"))
    page.press("Delete checklist", "[role=alertdialog]")
    page.until("a confirmed checklist delete removes it", lambda: page.card(card_id)["checklists"] == [])


def card_mention(j):
    """A comment mentioning a second user reaches that user's notifications."""
    page, (ann_token, ann), (bob_token, _) = signed_in(
        j, ["Fix login"], members=lambda a, b: [(f"u{b}", "Bob Stone"), ("m1", "Kit")], with_bob=True)
    share(j, ann_token, "crew", "bob@example.com", "editor", bob_token)
    page.open_card("Fix login")
    card_id = page.card("Fix login")["id"]

    composer = page.el(COMPOSER)
    j.s.send_keys(composer, "@bo")
    page.wait("return document.querySelector('.mention-menu [role=option]') !== null")
    j.shot("mention-suggestions")
    j.s.send_keys(composer, ENTER + "please review, @Kit too")
    typed = "@Bob Stone please review, @Kit too"
    page.wait(f"return document.querySelector(\"{COMPOSER}\").value === arguments[0]", typed)
    page.press("Comment")

    got = page.toast("Notified Bob Stone")
    j.check("the user is told who was notified", got == "Notified Bob Stone", repr(got))
    page.until("the comment is stored with its author", lambda: [
        (c["author_id"], c["text"]) for c in page.card(card_id)["comments"]] == [(f"u{ann}", typed)])
    j.check("the composer is emptied", j.s.execute(f"return document.querySelector(\"{COMPOSER}\").value") == "")

    found = []

    def arrived():
        found[:] = [n for n in notifications(j, bob_token) if n["kind"] == "mention"]
        return bool(found)
    j.check("Bob's notifications hold the mention", eventually(arrived, 15.0))
    if found:
        n = found[0]
        j.check("the mention carries the card and the comment as sent",
                (n["board_id"], n["card_id"], n["card_label"], n["excerpt"], n["actor_name"])
                == ("crew", card_id, "CRW-1 Fix login", typed, "Ann Lee"), json.dumps(n))
    j.check("nothing is sent to the user who wrote it",
            [n for n in notifications(j, ann_token) if n["kind"] == "mention"] == [])
    page.wait("return document.querySelector('.comment-body .mention') !== null")
    j.shot("comment-dark")


def card_remind(j):
    """"/remind me in 1 minute" stores its line and the reminder becomes due for the user."""
    page, (ann_token, _), _ = signed_in(j, ["Stand-up"])
    page.open_card("Stand-up")
    card_id = page.card("Stand-up")["id"]
    composer = page.el(COMPOSER)
    j.s.send_keys(composer, "/remind me in 1 minute to stretch")
    page.wait("return document.querySelector('.remind-hint')?.textContent.startsWith('Reminds you on ')")
    j.shot("remind-hint")
    page.press("Comment")
    page.wait("return (document.querySelector('.toast')?.textContent ?? '').startsWith('Reminder set for ')")
    page.until("the comment is the reminder's line", lambda: [
        c["text"].startswith("⏰ Reminding @Ann Lee in 1 minute (") and c["text"].endswith("): stretch")
        for c in page.card(card_id)["comments"]] == [True])

    found = []

    def due():
        found[:] = [n for n in notifications(j, ann_token) if n["kind"] == "reminder"]
        return bool(found)
    j.check("the reminder becomes due in the user's notifications", eventually(due, 120.0))
    if found:
        n = found[0]
        j.check("the reminder carries its note and card",
                (n["card_id"], n["card_label"], n["excerpt"]) == (card_id, "CRW-1 Stand-up", "stretch")
                and n["set_at"] is not None, json.dumps(n))


def card_view_only(j):
    """A comment refused on a board the user may only view keeps its text and tells nobody."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    cloud_board(j, bob_token, "bobs", "Bob's plans", "BOB", ["Secret plan"],
                [(f"u{bob}", "Bob Stone"), (f"u{ann}", "Ann Lee")])
    share(j, bob_token, "bobs", "ann@example.com", "viewer", ann_token)
    j.start()
    j.sign_in("ann@example.com", expect="board")
    page = CardPage(j, "bobs")
    page.wait("return document.querySelector('.card-wrap') !== null")
    page.open_card("Secret plan")

    typed = "@Bob Stone looks good /remind me in 2 hours"
    j.s.send_keys(page.el(COMPOSER), typed)
    page.press("Comment")
    message = "You have view-only access to this board."
    got = page.toast(message)
    j.check("the refusal is shown as it comes", got == message, repr(got))
    # The send is over once the button is usable again; only then could notifications have gone out.
    page.wait("const b = [...document.querySelectorAll('.card-modal button')]"
              ".find((x) => x.textContent.trim() === 'Comment'); return b && !b.disabled")
    j.check("the composer keeps the refused comment",
            j.s.execute(f"return document.querySelector(\"{COMPOSER}\").value") == typed)
    j.check("nothing was stored", page.card("Secret plan")["comments"] == [])
    j.check("nobody was notified", notifications(j, bob_token) == [] and notifications(j, ann_token) == [])
    j.shot("refused")


# Whether the element arguments[0] shows, as it is, the text the program's
# View holds for the card arguments[1] under arguments[2]: compared in the
# page, so that megabytes do not cross WebDriver.
SHOWS_WHOLE = """
const [selector, cardId, field, done] = arguments;
window.__TAVRELLO__.invoke('get_view').then((v) => {
  const card = v.state.boards.flatMap((b) => b.cards).find((c) => c.id === cardId);
  const shown = document.querySelector(selector)?.textContent;
  done([shown === card[field], card[field].length]);
}, (e) => done([false, String(e)]));
"""


def card_long_texts(j):
    """A collaborator's card with an 8 MiB title and a 4 MiB description: the
    board and the dialog come, each text cut where it is shown, and whole
    after "Show all"."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, _ = j.cloud.sign_up("Bob Stone", "bob@example.com")
    title = ("a title of many words " * (8 * 1024 * 1024 // 22 + 1))[:8 * 1024 * 1024]
    description = ("- a step with **bold** and `code`\nA line of a paragraph that goes on.\n\n"
                   * (4 * 1024 * 1024 // 70 + 1))[:4 * 1024 * 1024]
    data = board_json("crew", "Crew", "CRW", ["To do", "Doing"], [(0, "short", []), (1, "Other", [])],
                      [(f"u{ann}", "Ann Lee")])
    data["cards"][0].update(title=title, description=description)
    status, reply = j.cloud.call("POST", "boards", {"id": "crew", "data": data}, token=ann_token)
    if status != 201:
        raise WebDriverError(f"cloud board: {status} {reply}")
    share(j, ann_token, "crew", "bob@example.com", "editor", bob_token)

    j.start()
    j.type("Email", "bob@example.com")
    j.type("Password", "correct horse")
    j.submit()
    page = CardPage(j, "crew")
    # Generous bounds: a busy machine of two cores moves megabytes slowly.
    tile = ".card[data-card-id=crew-c0] .card-title"
    page.wait("return document.querySelector(arguments[0]) !== null", tile, timeout=90)
    shown = j.text(tile)
    j.check("the tile shows the title's first part", shown == title[:300] + "…", f"{len(shown)} characters")

    j.s.click(page.el(".card[data-card-id=crew-c0]"))
    page.wait("return document.querySelector(arguments[0]) !== null", f"{DIALOG} .desc-view", timeout=60)
    j.check("the dialog shows the title cut and the description's first part",
            j.text(f"{DIALOG} button.card-title-input") == title[:300] + "…"
            and len(j.text(f"{DIALOG} .desc-view")) < 200 * 1024)
    j.shot("long-texts")

    for field, within in (("description", ".section-body"), ("title", ".card-title-long")):
        j.s.click(j.find(f"return document.querySelector('{DIALOG} {within} .md-more button')", field))
        page.wait("return document.querySelector(arguments[0]) !== null", f"{DIALOG} {within} .md-whole",
                  timeout=60)
        same, length = j.s.execute_async(SHOWS_WHOLE, f"{DIALOG} {within} .md-whole", "crew-c0", field)
        j.check(f"\"Show all\" shows the whole {field} as the View holds it", same, str(length))
    j.shot("long-texts-whole")
    # The other theme (a script click: the dialog's backdrop covers the top bar).
    theme = "return document.documentElement.getAttribute('data-theme')"
    before = j.s.execute(theme)
    j.s.execute("document.querySelector(\"button[aria-label='Toggle theme']\").click()")
    page.wait(theme + " !== arguments[0]", before)
    j.shot("long-texts-whole-other-theme")


JOURNEYS = {
    "card-fields": card_fields,
    "card-checklist": card_checklist,
    "card-mention": card_mention,
    "card-remind": card_remind,
    "card-view-only": card_view_only,
    "card-long-texts": card_long_texts,
}
