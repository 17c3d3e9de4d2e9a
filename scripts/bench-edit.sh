#!/usr/bin/env bash
# Figures of the edit loop in the real window, for three data folders the script
# writes itself from the benchmarks' data set: 20 boards of 250 cards, one board
# of 5,000 cards, one board of 10. For each: cold start (exec to the first card
# painted), one move_card from the store's edit to the next frame after the new
# View is shown (median), and the memory of all the program's processes after
# load and after 100 edits, each once it has settled (the sum of RSS, and beside
# it the sum of PSS, which counts each shared page once; with the highest PSS sum
# seen while the load settled). Every set runs against a real cloud service holding
# the same boards, so every edit also uploads and pushes; BENCH_LOCAL=1 runs
# them with no service instead (each edit's upload finds the cloud out of reach).
# The cold starts are taken first, one of each set in turn, and each set's is
# also given against the 10-card set's of the same rounds (the machine's load
# varies by more than the sets differ). The session's accessibility bus runs
# from the start, as on a desktop, so that no start waits for its launch.
# Usage: scripts/bench-edit.sh [BUILD_DIR] [--edits N] [--starts N] [--gap SECONDS] [--more N]
# With --more, N further edits follow in steps of 100, with the memory after
# each step and the growth per edit from the first step to the last (whether
# the memory keeps growing with the edits or levels off).
# With --gap, the same number of edits follows, each that long after the last
# one's frame, as a user pauses between edits (the web view goes idle in
# between), and both figures are printed; BENCH_PERF then records those.
# BENCH_SHAPES picks the data sets ("20x250 1x5000 1x10", the default);
# BENCH_PERF=DIR records a perf profile of the program during the edits
# (BENCH_PERF_ARGS replaces perf record's options, "-F 499 -g" by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(realpath "${1:-$here/../build}")
shift || true
source "$here/e2e-env.sh"
e2e_enter 3000 "$0" "$dir" "$@"
cmake --build "$dir" --target tavrello tavrello-cloud tavrello-headless tavrello_bench_boards >/dev/null
e2e_begin
e2e_start_dunst
e2e_start_a11y_bus

program="$dir/src/shell/tavrello"
wanted=${BENCH_SHAPES:-20x250 1x5000 1x10}
mode=cloud
[ "${BENCH_LOCAL:-}" != 1 ] || mode=local
# Every set gets its service and its WebDriver (which passes the set's
# environment on to the program it starts) before any is measured.
names=() ports=() drivers=() clouds=()
for shape in "20 250" "1 5000" "1 10"; do
    read -r boards cards <<<"$shape"
    name="${boards}x${cards}"
    [[ " $wanted " == *" $name "* ]] || continue
    work="$e2e_work/$name"
    mkdir -p "$work"
    e2e_home "$work"
    "$dir/bench/tavrello_bench_boards" "$boards" "$cards" "$work/boards.json"
    e2e_start_cloud "$dir/src/server/tavrello-cloud" "$work/cloud" "$work/cloud.log"
    TAVRELLO_CLOUD_ORIGIN="$e2e_cloud_origin" python3 "$here/bench_edit.py" seed --origin "$e2e_cloud_origin" --boards "$work/boards.json" \
        --headless "$dir/tavrello-headless" --mode "$mode"
    if [ "$mode" = local ]; then
        e2e_stop "$e2e_cloud_pid"
        export TAVRELLO_CLOUD_ORIGIN=http://127.0.0.1:9
    else
        export TAVRELLO_CLOUD_ORIGIN="$e2e_cloud_origin"
        clouds+=("$e2e_cloud_pid")
    fi
    e2e_start_driver "$work/driver.log"
    names+=("$name")
    ports+=("$e2e_driver_port")
    drivers+=("$e2e_driver_pid")
done

# The cold starts first, one of each set in turn, so that the machine's load
# of the moment weighs on every set alike; then each set's edits and memory.
sets=()
for i in "${!names[@]}"; do sets+=(--set "${names[$i]}=${ports[$i]}"); done
python3 "$here/bench_edit.py" starts "${sets[@]}" --binary "$program" "$@"
for i in "${!names[@]}"; do
    python3 "$here/bench_edit.py" run --port "${ports[$i]}" --binary "$program" --name "${names[$i]}" "$@"
    e2e_stop "${drivers[$i]}"
done
for pid in "${clouds[@]}"; do e2e_stop "$pid"; done
