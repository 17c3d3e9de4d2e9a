#!/usr/bin/env bash
# Browser-level journeys through the page of the real program, each against its
# own real cloud service: for every journey a fresh service on an ephemeral
# loopback port with an empty data folder, fresh HOME, XDG and program data
# folders. scripts/e2e_journeys.py starts a WebKitWebDriver of its own, which
# launches the program with them (and a fresh one when a session does not
# start), drives the page and saves a screenshot of each screen.
#
# Usage: scripts/e2e-journeys.sh PROGRAM CLOUD [--screenshots DIR] [--group NAME | JOURNEY...]
#   PROGRAM  the tavrello executable; CLOUD  the tavrello-cloud executable
#   NAME     a group of journeys ("entry", or NAME of scripts/journeys_NAME.py)
#   JOURNEY  names of journeys to run (default: all of them)
# Screenshots go to TAVRELLO_E2E_SCREENSHOTS, else to --screenshots DIR, else
# to a new folder under /tmp whose name is printed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
cloud=$(realpath "$2")
shift 2

shots=${TAVRELLO_E2E_SCREENSHOTS:-}
if [ "${1:-}" = "--screenshots" ]; then
    shots=${shots:-$2}
    shift 2
fi
if [ "${1:-}" = "--group" ]; then
    mapfile -t journeys < <(python3 "$here/e2e_journeys.py" --list "$2")
elif [ $# -gt 0 ]; then
    journeys=("$@")
else
    mapfile -t journeys < <(python3 "$here/e2e_journeys.py" --list)
fi

# A last-resort limit that grows with the number of journeys; every wait inside is bounded.
source "$here/e2e-env.sh"
e2e_enter $((60 + 120 * ${#journeys[@]})) "$0" "$program" "$cloud" --screenshots "${shots:-}" "${journeys[@]}"
e2e_begin

[ -n "$shots" ] || shots=$(mktemp -d /tmp/tavrello-e2e-shots.XXXXXX)
mkdir -p "$shots"
shots=$(realpath "$shots")

e2e_start_dunst

failed=()
for journey in "${journeys[@]}"; do
    dir="$e2e_work/$journey"
    mkdir -p "$dir"
    e2e_home "$dir"
    e2e_start_cloud "$cloud" "$dir/cloud" "$dir/cloud.log"
    export TAVRELLO_CLOUD_ORIGIN=$e2e_cloud_origin
    # What a journey needs to stop the service and start it again on the same
    # port and data folder (the one it starts again, it stops itself).
    export TAVRELLO_E2E_CLOUD_PID=$e2e_cloud_pid TAVRELLO_E2E_CLOUD_PROGRAM=$cloud
    export TAVRELLO_E2E_CLOUD_DATA="$dir/cloud"

    echo "=== $journey"
    started=$SECONDS
    status=0
    python3 "$here/e2e_journeys.py" "$journey" --driver-log "$dir/driver.log" --binary "$program" \
        --cloud "$e2e_cloud_origin" --screenshots "$shots" || status=$?

    e2e_stop "$e2e_cloud_pid"
    echo "($journey: $((SECONDS - started)) s)"
    if [ "$status" -ne 0 ]; then
        failed+=("$journey")
        echo "--- WebKitWebDriver log"
        tail -n 30 "$dir/driver.log"
        echo "--- cloud service log"
        tail -n 30 "$dir/cloud.log"
    fi
done

echo "screenshots: $shots"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed journeys: ${failed[*]}"
    exit 1
fi
echo "all ${#journeys[@]} journeys passed"
