#!/usr/bin/env python3
"""The window's edit figures (see scripts/bench-edit.sh).

seed: signs a user up on the service, uploads the boards (mode cloud) and signs
      the program in through tavrello-headless, which fills the cache; in mode
      local the cache file is written with the boards instead.
run:  edits and memory of one set through WebDriver, printed as figures.
starts: cold starts of several sets in turn (each through its own WebDriver).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_client import Session, WebDriverError, descendants, program_pids, pss_kib, rss_kib, wait_for_driver  # noqa: E402
from e2e_journeys import Cloud, PASSWORD  # noqa: E402

EMAIL = "bench@example.com"


def headless(binary, requests):
    lines = "".join(json.dumps({"id": i, "cmd": c, "args": a}) + "\n" for i, (c, a) in enumerate(requests))
    out = subprocess.run([binary], input=lines, capture_output=True, text=True, timeout=600)
    answers = {}
    for line in out.stdout.splitlines():
        msg = json.loads(line)
        if "id" in msg:
            answers[msg["id"]] = msg
    return answers


def seed(a):
    with open(a.boards) as f:
        boards = json.load(f)["boards"]
    cloud = Cloud(a.origin)
    token, user_id = cloud.sign_up("Bench", EMAIL)
    if a.mode == "cloud":
        for board in boards:
            status, reply = cloud.call("POST", "boards", {"id": board["id"], "data": board, "org_id": None}, token)
            if status != 201:
                raise WebDriverError(f"upload of {board['name']}: {status} {reply}")
    answers = headless(a.headless, [("auth_login", {"email": EMAIL, "password": PASSWORD})])
    if "ok" not in answers.get(0, {}):
        raise WebDriverError(f"sign-in: {answers}")
    if a.mode == "local":
        data = os.environ["TAVRELLO_DATA_DIR"]
        for name in os.listdir(data):
            if name.startswith("cloud-cache"):
                os.remove(os.path.join(data, name))
        cache = {"user_id": user_id, "state": {"boards": boards}, "meta": {}, "orgs": [], "dirty": []}
        with open(os.path.join(data, "cloud-cache.json"), "w") as f:
            json.dump(cache, f)
    got = headless(a.headless, [("get_view", {})])[0]["ok"]
    if len(got["state"]["boards"]) != len(boards):
        raise WebDriverError(f"the cache holds {len(got['state']['boards'])} boards, not {len(boards)}")
    return 0


def boottime():
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def started_at(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / os.sysconf("SC_CLK_TCK")


def memory(binary):
    """Memory of the program's processes, MiB: (RSS sum, PSS sum, by process).
    The RSS sum counts a shared page (the WebKit library, ICU's data) once per
    process that maps it; the PSS sum divides it among them, and so also
    among other programs on the machine that map the same files (another
    WebKit window lowers it): compare PSS figures of runs alone."""
    rss, pss, parts = 0, 0, []
    for pid in program_pids(binary):
        for p in [pid] + descendants(pid):
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            r, q = rss_kib(p), pss_kib(p)
            rss += r
            pss += q or 0
            parts.append(f"{name} {r / 1024:.0f}/{'?' if q is None else f'{q / 1024:.0f}'}")
    return rss / 1024, pss / 1024, ", ".join(parts)


def settled_memory(binary, timeout=30.0):
    """memory() once the load's or the edits' after-work is over (the rest of
    the View, the boot sync, the uploads, and both processes' script heaps
    collecting the texts they passed, which their collectors do a second or
    more later): the PSS sum sampled every 0.25 s until it has moved by under
    1 % for 3 s; with the highest PSS sum seen on the way."""
    samples, peak = [], 0.0
    end = time.monotonic() + timeout
    while True:
        sample = memory(binary)
        peak = max(peak, sample[1])
        samples = (samples + [sample])[-13:]
        pss = [q for _, q, _ in samples]
        if len(samples) == 13 and max(pss) - min(pss) < 0.01 * max(pss) or time.monotonic() > end:
            return sample, peak
        time.sleep(0.25)


def start_perf(binary, name):
    """A perf profile of the program's processes while the edits run (BENCH_PERF=DIR;
    BENCH_PERF_ARGS replaces the recording options, e.g. "-e page-faults --call-graph dwarf")."""
    folder = os.environ.get("BENCH_PERF")
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, f"{name}.perf.data")
    pids = [p for pid in program_pids(binary) for p in [pid] + descendants(pid)]
    options = os.environ.get("BENCH_PERF_ARGS", "-F 499 -g").split()
    return subprocess.Popen(["perf", "record", *options, "-o", out, "-p", ",".join(map(str, pids))],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_perf(perf):
    if perf is not None:
        perf.send_signal(2)
        perf.wait(60)


FIRST_CARD = (
    "const done = arguments[0];"
    "const look = () => document.querySelector('.card')"
    "  ? requestAnimationFrame(() => done(performance.timeOrigin + performance.now()))"
    "  : requestAnimationFrame(look);"
    "look();")

# One move of the card at `index` of the shown board to the next list, through
# the store's edit; done when that list shows one card more, and a frame after.
EDIT = """
const [index, done] = arguments;
const store = window.__tvStore;
const board = store.board();
const card = board.cards[index % board.cards.length];
const lists = board.lists.filter((l) => !l.archived);
const at = lists.findIndex((l) => l.id === card.list_id);
const target = lists[(at + 1) % lists.length];
// A long list draws only the tiles in sight, and the card lands at its end:
// the list's count, always drawn, tells that the move is on screen.
const countOf = () => Number(document.querySelector(`.list-slot[data-list-id="${target.id}"] .count`)?.textContent);
const before = countOf();
const shown = () => countOf() === before + 1;
const t0 = performance.now();
store.act({ type: 'move_card', card_id: card.id, list_id: target.id, before_id: null }).then(() => {
  const answered = performance.now() - t0;
  const wait = () => (shown()
    ? ((at) => requestAnimationFrame(() => done([performance.now() - t0, answered, at])))(performance.now() - t0)
    : requestAnimationFrame(wait));
  wait();
}, (e) => done(String(e)));
"""

# What one frame costs in the window when the page does no work: a five-letter
# text is changed in a small box of its own, and the time to the frame after
# the one that draws it is taken (the idle interval when drawing is free).
# Beside the edit's figures it tells the web view's own cost of a frame that
# changes something from the page's work on that frame.
REPAINT = """
const done = arguments[0];
let box = document.getElementById('bench-repaint');
if (!box) {
  box = document.createElement('div');
  box.id = 'bench-repaint';
  box.style.cssText = 'position:fixed;left:4px;bottom:4px;width:40px;height:14px;font-size:10px;z-index:9999';
  document.body.appendChild(box);
}
requestAnimationFrame(() => {
  const t0 = performance.now();
  box.textContent = String(Math.random()).slice(2, 7);
  requestAnimationFrame(() => done(performance.now() - t0));
});
"""

# The window's own frame clock while idle: the intervals of 30 animation frames.
FRAMES = """
const done = arguments[0];
const at = [];
const step = (t) => { at.push(t); if (at.length < 31) requestAnimationFrame(step); else done(at.slice(1).map((x, i) => x - at[i])); };
requestAnimationFrame(step);
"""


def first_card(s):
    """When the first card was painted (page clock, ms); a large set may take
    longer than one script's time limit, so the wait is asked again."""
    end = time.monotonic() + 120
    while True:
        try:
            return s.execute_async(FIRST_CARD)
        except WebDriverError:
            if time.monotonic() > end:
                raise
            time.sleep(0.01)


# The page's steps of a cold start, wall clock ms: when its document started
# loading, when it had been read and when its script had run (the document's
# own timings), and the first of each mark the page records (perf.ts).
START_STEPS = """
const first = (name) => performance.getEntriesByName(name)[0];
const at = (name) => (first(name) ? performance.timeOrigin + first(name).startTime : null);
const nav = performance.getEntriesByType('navigation')[0];
const doc = (key) => (nav && nav[key] ? performance.timeOrigin + nav[key] : null);
return [performance.timeOrigin, doc('responseEnd'), doc('domContentLoadedEventEnd'), at('tv:get-view'),
        at('tv:rebuilt'), at('tv:board-commit')];
"""
STEP_NAMES = ["page loading", "document read", "script run", "first View asked", "first View rebuilt",
              "board committed", "first card painted"]


def cold_start(base, binary):
    """Exec to the first card painted, s, and the steps on the way (ms from exec)."""
    s = Session(base, binary)
    try:
        pid = program_pids(binary)[0]
        offset = time.time() - boottime()  # wall clock minus boot clock
        painted = first_card(s)
        started = (started_at(pid) + offset) * 1000
        steps = [None if t is None else t - started for t in s.execute(START_STEPS) + [painted]]
        return (painted - started) / 1000, steps
    finally:
        s.close()


def edits(s, count, gap, first):
    """`count` moves, each `gap` seconds after the last one's frame (a user's
    pause, in which the web view goes idle); their times, ms: (invoke to the
    next frame, to the answer in the store, to the card shown)."""
    times, answered, shown = [], [], []
    for i in range(first, first + count):
        if gap:
            time.sleep(gap)
        ms = s.execute_async(EDIT, i * 7)
        if not isinstance(ms, list):
            raise WebDriverError(f"edit {i}: {ms}")
        times.append(ms[0])
        answered.append(ms[1])
        shown.append(ms[2])
    return times, answered, shown


def more_edits(s, a, edited, loaded_pss):
    """`a.more` further edits in steps of 100, 0.1 s apart (run in the page, as
    a user's would be, not one script call each), with the memory once settled
    after each step: whether the memory keeps growing with the edits or levels
    off, and the growth per edit from the first step to the last."""
    step = """
const [first, count, finish] = arguments;
const one = (index) => new Promise((done) => {""" + EDIT.replace("const [index, done] = arguments;", "") + """});
(async () => {
  for (let i = first; i < first + count; i++) {
    await new Promise((r) => setTimeout(r, 100));
    const got = await one(i);
    if (!Array.isArray(got)) { finish(`edit ${i}: ${got}`); return; }
  }
  finish(null);
})();
"""
    points = []
    for k in range(0, a.more, 100):
        count = min(100, a.more - k)
        failed = s.execute_async(step, 10000 + k, count)
        if failed:
            raise WebDriverError(failed)
        s.settle()
        (_, pss, parts), _ = settled_memory(a.binary)
        points.append((edited + k + count, pss))
        print(f"{a.name}: memory after {edited + k + count} edits: PSS sum {pss:.0f} MiB "
              f"({(pss / loaded_pss - 1) * 100:+.1f} % of after load); {parts}", flush=True)
    if len(points) > 1:
        (n0, m0), (n1, m1) = points[0], points[-1]
        print(f"{a.name}: memory growth per edit from {n0} to {n1} edits: {(m1 - m0) * 1024 / (n1 - n0):+.1f} KiB "
              f"(highest after {max(points, key=lambda p: p[1])[0]} edits, {max(p[1] for p in points):.0f} MiB)")


def print_starts(name, starts, start_steps):
    print(f"{name}: cold start to the first card painted: median {statistics.median(starts):.0f} ms "
          f"(runs: {', '.join(f'{x:.0f}' for x in starts)})")
    medians = [statistics.median(run[k] for run in start_steps if run[k] is not None)
               if any(run[k] is not None for run in start_steps) else None for k in range(len(STEP_NAMES))]
    print(f"{name}: cold start steps (medians, ms from exec): "
          + ", ".join(f"{step} {'?' if m is None else f'{m:.0f}'}" for step, m in zip(STEP_NAMES, medians)))


def starts_in_turn(a):
    """Cold starts of every set, one of each in turn (the order rotating each
    round), so that the machine's load of the moment weighs on all sets alike;
    the ratio to the reference set is also taken round by round."""
    sets = [tuple(x.split("=", 1)) for x in a.set]
    if a.starts <= 0:
        return 0
    for _, port in sets:
        wait_for_driver(f"http://127.0.0.1:{port}")
    starts = {name: [] for name, _ in sets}
    steps = {name: [] for name, _ in sets}
    for round_ in range(a.starts):
        k = round_ % len(sets)
        for name, port in sets[k:] + sets[:k]:
            took, taken = cold_start(f"http://127.0.0.1:{port}", a.binary)
            starts[name].append(took * 1000)
            steps[name].append(taken)
            print(f"{name}: cold start {starts[name][-1]:.0f} ms", file=sys.stderr, flush=True)
    for name, _ in sets:
        print_starts(name, starts[name], steps[name])
    if a.reference in starts:
        ref = starts[a.reference]
        for name, _ in sets:
            if name == a.reference:
                continue
            paired = [x / r for x, r in zip(starts[name], ref)]
            print(f"{name}: cold start against {a.reference} of the same rounds: ratio of the medians "
                  f"{statistics.median(starts[name]) / statistics.median(ref):.2f}, median of the rounds' "
                  f"ratios {statistics.median(paired):.2f} (rounds: {', '.join(f'{x:.2f}' for x in paired)})")
    return 0


def run(a):
    base = f"http://127.0.0.1:{a.port}"
    wait_for_driver(base)
    s = Session(base, a.binary)
    try:
        first_card(s)
        s.wait_for("return !!window.__tvStore", 60)
        (loaded, loaded_pss, loaded_parts), loading_peak = settled_memory(a.binary)
        frame = statistics.median(s.execute_async(FRAMES))
        repaint = []
        for _ in range(15):
            repaint.append(s.execute_async(REPAINT))
            time.sleep(0.1)
        s.execute("document.getElementById('bench-repaint')?.remove()")
        # With a gap, the profile covers the spaced edits, whose frame is the question.
        perf = None if a.gap else start_perf(a.binary, a.name)
        runs = [("back to back", edits(s, a.edits, 0, 0))]
        stop_perf(perf)
        if a.gap:
            perf = start_perf(a.binary, a.name)
            runs.append((f"{a.gap:g} s apart", edits(s, a.edits, a.gap, a.edits)))
            stop_perf(perf)
        s.settle()
        (after, after_pss, after_parts), _ = settled_memory(a.binary)
        for spacing, (times, answered, shown) in runs:
            print(f"{a.name}: one move_card to the next frame after the new View is shown ({spacing}): median "
                  f"{statistics.median(times):.1f} ms, p90 {sorted(times)[int(len(times) * 0.9)]:.1f} ms "
                  f"over {len(times)} edits")
            print(f"{a.name}: phases ({spacing}, medians): invoke to the edit's answer in the store "
                  f"{statistics.median(answered):.1f} ms, to the card shown {statistics.median(shown):.1f} ms, "
                  f"to the next frame {statistics.median(times):.1f} ms; idle frame interval {frame:.1f} ms")
        edited = sum(len(times) for _, (times, _, _) in runs)
        print(f"{a.name}: the web view alone: a frame that redraws one small box (no page work) "
              f"{statistics.median(repaint):.1f} ms (median of {len(repaint)})")
        print(f"{a.name}: memory of all processes (RSS sum): after load {loaded:.0f} MiB, after {edited} edits "
              f"{after:.0f} MiB ({(after / loaded - 1) * 100:+.1f} %); PSS sum: after load {loaded_pss:.0f} MiB, "
              f"after the edits {after_pss:.0f} MiB ({(after_pss / loaded_pss - 1) * 100:+.1f} %); "
              f"highest PSS sum while the load settled {loading_peak:.0f} MiB")
        print(f"{a.name}: by process (MiB, RSS/PSS) after load: {loaded_parts}; after the edits: {after_parts}")
        if a.more:
            more_edits(s, a, edited, loaded_pss)
    finally:
        s.close()
    return 0


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    sp = sub.add_parser("seed")
    sp.add_argument("--origin", required=True)
    sp.add_argument("--boards", required=True)
    sp.add_argument("--headless", required=True)
    sp.add_argument("--mode", choices=["cloud", "local"], required=True)
    rp = sub.add_parser("run")
    rp.add_argument("--port", type=int, required=True)
    rp.add_argument("--binary", required=True)
    rp.add_argument("--name", required=True)
    rp.add_argument("--edits", type=int, default=100)
    rp.add_argument("--starts", type=int, default=3, help="the cold starts' (the starts step takes them)")
    rp.add_argument("--more", type=int, default=0,
                    help="then this many more edits, with the memory after every 100")
    rp.add_argument("--gap", type=float, default=0.0,
                    help="also time as many edits with this many seconds of idle before each")
    tp = sub.add_parser("starts")
    tp.add_argument("--set", action="append", required=True, help="NAME=PORT of a WebDriver for that data set")
    tp.add_argument("--binary", required=True)
    tp.add_argument("--starts", type=int, default=3)
    tp.add_argument("--reference", default="1x10", help="the set the others' cold starts are compared with")
    # The cold starts take the benchmark's whole option list and use their own
    # options of it (--edits and --gap are the runs').
    a = p.parse_known_args()[0] if sys.argv[1:2] == ["starts"] else p.parse_args()
    return {"seed": seed, "run": run, "starts": starts_in_turn}[a.what](a)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except WebDriverError as e:
        print(f"FAIL {e}")
        sys.exit(1)
