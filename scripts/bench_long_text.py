#!/usr/bin/env python3
"""The window's figures with one long text or list in a shared board (see
scripts/bench-long-text.sh).

run:     one case in a fresh data folder against a fresh service, printed as one
         JSON line: sign-in and cold start to the first card painted, the long
         card's dialog drawn, and the web process's memory after each; for the
         case "key", one key typed in the long description and its saving.
summary: the medians of every case's lines, beside the case "plain".
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import Driver, Session, WebDriverError, descendants, program_pids, pss_kib, rss_kib  # noqa: E402
from e2e_journeys import Journey, board_json, chord, eventually, folder_free  # noqa: E402

MIB = 1024 * 1024
BOARD_ID = "crew"
LONG_CARD = f"{BOARD_ID}-c0"


def long_text(size, lines):
    """About `size` bytes of text: Markdown-like lines when `lines`, else one
    line of words (a title)."""
    unit = ("- a step with **bold**, `code` and https://example.com/page text\n"
            "Some words of a paragraph that goes on for a while, with *emphasis*.\n\n") if lines else \
        "a long title of many words that never ends "
    return (unit * (size // len(unit) + 1))[:size]


CASES = ["plain", "title", "description", "comment", "board-name", "list-name", "tag-name", "member-name",
         "checklist", "comments", "key"]


def board(case):
    """The shared board: 20 cards in three lists, the first carrying the case's long text or list."""
    cards = [(i % 3, f"Card {i + 1}", []) for i in range(20)]
    data = board_json(BOARD_ID, "Crew", "CRW", ["To do", "Doing", "Done"], cards)
    first = data["cards"][0]
    name = long_text(4 * MIB, False)
    if case == "title":
        first["title"] = long_text(8 * MIB, False)
    elif case in ("description", "key"):
        first["description"] = long_text(4 * MIB, True)
    elif case == "comment":
        first["comments"] = [{"id": "cm1", "author_id": "u1", "text": long_text(4 * MIB, True),
                              "created_at": "2026-01-05T09:00:00Z"}]
    elif case == "board-name":
        data["name"] = name
    elif case == "list-name":
        data["lists"][0]["name"] = name
    elif case == "tag-name":
        data["tags"] = [{"id": "t1", "name": name, "color": "#ef4444"}]
        first["tag_ids"] = ["t1"]
    elif case == "checklist":
        first["checklists"] = [{"id": "cl1", "title": "Steps", "items": [
            {"id": f"i{i}", "text": f"Step {i + 1} of the release", "done": i % 3 == 0} for i in range(20_000)]}]
    elif case == "comments":
        first["comments"] = [{"id": f"cm{i}", "author_id": "u1", "created_at": "2026-01-05T09:00:00Z",
                              "text": f"Comment {i + 1}: looked at it, **fine** with `make test` here."}
                             for i in range(5000)]
    return data


def share(j, case):
    """Ann owns the board and shares it with Bob, who accepts; returns Bob's address."""
    ann_token, ann = j.cloud.sign_up("Ann Lee", "ann@example.com")
    bob_token, bob = j.cloud.sign_up("Bob Stone", "bob@example.com")
    data = board(case)
    data["members"] = [{"id": f"u{ann}", "name": "Ann Lee", "color": "#6366f1"},
                       {"id": f"u{bob}", "name": "Bob Stone", "color": "#6366f1"}]
    if case == "member-name":
        data["members"][0]["name"] = long_text(4 * MIB, False)
        data["cards"][0]["member_ids"] = [f"u{ann}"]
    for c in data["cards"]:
        for comment in c["comments"]:
            comment["author_id"] = f"u{ann}"
    status, reply = j.cloud.call("POST", "boards", {"id": BOARD_ID, "data": data}, token=ann_token)
    if status != 201:
        raise WebDriverError(f"board upload: {status} {reply}")
    status, reply = j.cloud.call("POST", f"boards/{BOARD_ID}/access", {"email": "bob@example.com", "role": "editor"},
                                 token=ann_token)
    if status != 200:
        raise WebDriverError(f"share: {status} {reply}")
    _, invites = j.cloud.call("GET", "invites", token=bob_token)
    for i in invites["invites"]:
        j.cloud.call("POST", f"invites/{i['id']}/accept", token=bob_token)
    return "bob@example.com"


def web_memory(binary):
    """RSS and PSS of the program's web process(es), MiB."""
    rss = pss = 0
    for pid in program_pids(binary):
        for p in descendants(pid):
            try:
                with open(f"/proc/{p}/comm") as f:
                    if not f.read().startswith("WebKitWebProces"):  # names are cut at 15 characters
                        continue
                rss += rss_kib(p)
                pss += pss_kib(p) or 0
            except OSError:
                pass
    return rss / 1024, pss / 1024


def settled_memory(binary, limit):
    """web_memory() once its PSS moved by under 1 % for 3 s (or the limit passed)."""
    samples = []
    end = time.monotonic() + limit
    while True:
        samples = (samples + [web_memory(binary)])[-13:]
        pss = [q for _, q in samples]
        if len(samples) == 13 and max(pss) - min(pss) < 0.01 * max(pss) or time.monotonic() > end:
            return samples[-1]
        time.sleep(0.25)


def poll(j, script, limit, *args):
    """The script's first truthy value, asked until `limit` s have passed; None
    past it. A page busy for longer than the WebDriver's own time-outs only
    makes a question fail, so it is asked again."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            got = j.s.execute(script, *args)
            if got:
                return got
        except (WebDriverError, OSError):
            pass
        time.sleep(0.05)
    return None


def ask(j, script, limit, *args):
    """The script's value, asked again while the page is too busy to answer."""
    end = time.monotonic() + limit
    while True:
        try:
            return j.s.execute(script, *args)
        except (WebDriverError, OSError):
            if time.monotonic() > end:
                raise
        time.sleep(0.05)


# The wall-clock time (ms) of the frame after the first one in which the
# element arguments[0] exists: a watcher installed before the step it times.
WATCH = """
const selector = arguments[0];
window.__benchAt = null;
const look = () => document.querySelector(selector)
  ? requestAnimationFrame(() => { window.__benchAt = performance.timeOrigin + performance.now(); })
  : requestAnimationFrame(look);
look();
"""
WATCHED = "return window.__benchAt"
# The page's steps of a start, wall-clock ms: its own marks (perf.ts).
MARKS = ["tv:get-view", "tv:answer", "tv:rebuilt", "tv:board-commit"]
START_STEPS = """
const first = (name) => performance.getEntriesByName(name)[0];
return arguments[0].map((name) => (first(name) ? performance.timeOrigin + first(name).startTime : null));
"""
STEP_NAMES = ["View asked", "View answered", "View rebuilt", "board committed"]
# Every mark of the page since arguments[0] (wall-clock ms), in order: the
# answers and Views the page took after the press of "Sign in".
MARKS_SINCE = """
return performance.getEntriesByType('mark')
  .map((m) => [m.name, performance.timeOrigin + m.startTime])
  .filter(([, at]) => at >= arguments[0]);
"""
FIRST_CARD = "return document.querySelector('.card') ? performance.timeOrigin + performance.now() : null"
# What the dialog shows once it is drawn with the case's text.
DIALOG = {"description": ".card-modal .desc-view", "key": ".card-modal .desc-view",
          "comment": ".card-modal .comment-body", "comments": ".card-modal .comment-body",
          "checklist": ".card-modal .check-item"}
TITLE_FIELD = ".card-modal .card-title-input"
# The wall-clock time (ms) of the frame after the next "input" event, seen
# before any handler of the page's own.
WATCH_INPUT = """
window.__benchAt = null;
window.addEventListener('input', () => requestAnimationFrame(() => {
  window.__benchAt = performance.timeOrigin + performance.now();
}), { capture: true, once: true });
"""
CONTROL, ENTER = "\ue009", "\ue007"


def type_key(j, a, out):
    """One key typed in the long description's editor, then Ctrl+Enter to the description shown again."""
    ask(j, WATCH, a.limit, ".card-modal .desc-edit textarea")
    ask(j, "setTimeout(() => document.querySelector('.card-modal .desc-edit-btn').click())", a.limit)
    if not poll(j, WATCHED, a.limit):
        raise WebDriverError("the description's editor did not open")
    ask(j, WATCH_INPUT, a.limit)
    pressed = time.time()
    chord(j.s, "x")
    out["key_s"] = seconds(poll(j, WATCHED, a.limit), pressed)
    ask(j, WATCH, a.limit, ".card-modal .desc-view")
    pressed = time.time()
    chord(j.s, CONTROL, ENTER)
    out["save_s"] = seconds(poll(j, WATCHED, a.limit), pressed)
    saved = j.view()["state"]["boards"][0]["cards"][0]["description"]
    if len(saved) != 4 * MIB + 1:
        raise WebDriverError(f"the typed key was not saved ({len(saved)} characters)")


def started_at(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / os.sysconf("SC_CLK_TCK") + time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)


def seconds(later_ms, earlier_s):
    return None if later_ms is None else round(later_ms / 1000 - earlier_s, 2)


def run(a):
    j = Journey("bench", Driver(a.driver_log), a.binary, a.origin, "/tmp")
    out = {"case": a.case}
    try:
        email = share(j, a.case)
        j.start()
        j.type("Email", email)
        j.type("Password", "correct horse")
        ask(j, WATCH, a.limit, ".card")
        pressed = time.time()
        j.submit()
        out["sign_in_s"] = seconds(poll(j, WATCHED, a.limit), pressed)
        out["sign_in_mib"] = settled_memory(a.binary, a.limit)
        out["sign_in_steps"] = [[name, seconds(at, pressed)] for name, at in ask(j, MARKS_SINCE, a.limit, pressed * 1000)]

        ask(j, WATCH, a.limit, DIALOG.get(a.case, TITLE_FIELD))
        clicked = time.time()
        # The click is made in a task of its own, so that the question returns at once.
        ask(j, "setTimeout(() => document.querySelector(arguments[0]).click())", a.limit,
            f'.card[data-card-id="{LONG_CARD}"]')
        out["dialog_s"] = seconds(poll(j, WATCHED, a.limit), clicked)
        out["dialog_mib"] = settled_memory(a.binary, a.limit)
        if a.case == "key":
            type_key(j, a, out)

        j.s.close()
        j.s = None
        if not eventually(folder_free, 60.0):
            raise WebDriverError("the program did not end")
        j.s = Session(j.driver.base, a.binary, timeout=max(30, a.limit), driver=j.driver)
        exec_at = started_at(program_pids(a.binary)[0])
        painted = poll(j, FIRST_CARD, a.limit)
        out["cold_start_s"] = seconds(painted, exec_at)
        marks = poll(j, START_STEPS, a.limit, MARKS)
        out["cold_start_steps"] = {name: seconds(at, exec_at) for name, at in zip(STEP_NAMES, marks) if at}
        out["cold_start_mib"] = settled_memory(a.binary, a.limit)
        out["load"] = os.getloadavg()[0]
    finally:
        j.close()
        j.driver.stop()
    print(json.dumps(out), flush=True)
    return 0


def summary(a):
    with open(a.results) as f:
        rows = [json.loads(line) for line in f if line.strip()]
    cases = list(dict.fromkeys(r["case"] for r in rows))

    def median(case, key, part=None):
        values = [r[key] if part is None else r[key][part] for r in rows if r["case"] == case and r.get(key)]
        return statistics.median(values) if values else None

    def fmt(x, unit):
        return "past the limit" if x is None else f"{x:.2f} {unit}" if unit == "s" else f"{x:.0f} {unit}"
    loads = [r["load"] for r in rows if "load" in r]
    load = f"{min(loads):.1f}-{max(loads):.1f}" if loads else "?"
    print(f"load average (1 min) at the end of the runs {load}, {os.cpu_count()} processors; medians of "
          f"{len(rows) // max(1, len(cases))} round(s)")
    for case in cases:
        print(f"{case}: sign-in to the first card {fmt(median(case, 'sign_in_s'), 's')}, "
              f"the card's dialog {fmt(median(case, 'dialog_s'), 's')}, "
              f"cold start to the first card {fmt(median(case, 'cold_start_s'), 's')}"
              + (f", a key typed {fmt(median(case, 'key_s'), 's')}, saved {fmt(median(case, 'save_s'), 's')}"
                 if case == "key" else ""))
        # RSS counts the pages the web process shares with other WebKit
        # processes on the machine in full, PSS by its share of them (which
        # moves with whatever else runs): both are given.
        for part, name in ((0, "RSS"), (1, "PSS")):
            parts = []
            for key, what in (("sign_in_mib", "after sign-in"), ("dialog_mib", "with the dialog"),
                              ("cold_start_mib", "after a cold start")):
                mib, plain = median(case, key, part), median("plain", key, part)
                ratio = f" ({mib / plain:.2f}x plain)" if mib and plain and case != "plain" else ""
                parts.append(f"{what} {fmt(mib, 'MiB')}{ratio}")
            print(f"{case}: web process {name} " + ", ".join(parts))
    return 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    r = sub.add_parser("run")
    r.add_argument("--case", choices=CASES, required=True)
    r.add_argument("--binary", required=True)
    r.add_argument("--origin", required=True)
    r.add_argument("--driver-log", required=True)
    r.add_argument("--limit", type=float, default=180.0)
    s = sub.add_parser("summary")
    s.add_argument("results")
    a = p.parse_args()
    return {"run": run, "summary": summary}[a.what](a)


if __name__ == "__main__":
    sys.exit(main())
