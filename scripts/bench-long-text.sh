#!/usr/bin/env bash
# Figures of one long text or list in a shared board, in the real window
# against a real cloud service: another account owns a board of 20 cards,
# shares it with the signed-in user, and one case each (beside the same board
# without it, "plain"): an 8 MiB title, a 4 MiB description and a 4 MiB
# comment of the first card; a 4 MiB board, list, tag (on the first card) and
# member name (on the first card); the first card with 20,000 checklist items
# ("checklist") and with 5,000 comments ("comments"); one key typed in the
# first card's 4 MiB description and Ctrl+Enter ("key"). For each case:
# sign-in (the press of "Sign in" to the first card painted), the card's
# dialog (the click on its tile to the dialog drawn with the text), a cold
# start (exec to the first card painted), and the memory of the web process
# after each, once it has settled.
# Usage: scripts/bench-long-text.sh [BUILD_DIR] [--cases "plain title description comment ..."]
#        [--limit SECONDS] [--rounds N]
# --limit bounds every wait (a case past it is reported as such); --rounds
# repeats each case that many times (the figures are medians).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(realpath "${1:-$here/../build}")
shift || true
source "$here/e2e-env.sh"
e2e_enter 7200 "$0" "$dir" "$@"
[ ! -f "$dir/CMakeCache.txt" ] || cmake --build "$dir" --target tavrello tavrello-cloud >/dev/null
e2e_begin
e2e_start_dunst
e2e_start_a11y_bus

cases="plain title description comment board-name list-name tag-name member-name checklist comments key"
rounds=1
args=()
while [ $# -gt 0 ]; do
    case $1 in
        --cases) cases=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done

# Each case of each round gets a fresh service, data folders and WebDriver;
# the cases take turns, so that the machine's load weighs on all alike.
results="$e2e_work/results.jsonl"
for ((round = 1; round <= rounds; round++)); do
    for case_ in $cases; do
        work="$e2e_work/$case_-$round"
        mkdir -p "$work"
        e2e_home "$work"
        e2e_start_cloud "$dir/src/server/tavrello-cloud" "$work/cloud" "$work/cloud.log"
        export TAVRELLO_CLOUD_ORIGIN=$e2e_cloud_origin  # the WebDriver passes it to the program
        python3 "$here/bench_long_text.py" run --case "$case_" \
            --binary "$dir/src/shell/tavrello" --origin "$e2e_cloud_origin" --driver-log "$work/driver.log" \
            "${args[@]}" | tee -a "$results"
        e2e_stop "$e2e_cloud_pid"
    done
done
python3 "$here/bench_long_text.py" summary "$results"
