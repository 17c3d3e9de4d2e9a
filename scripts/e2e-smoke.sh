#!/usr/bin/env bash
# End-to-end check of the real program: under a virtual display and a private
# session bus (with a notification daemon on it), WebKitWebDriver starts the
# program and scripts/webdriver_client.py drives its page.
#
# Usage: scripts/e2e-smoke.sh PROGRAM [smoke|bench] [client options...]
#   PROGRAM  the tavrello executable (or a program built on the same shell)
# Environment: TAVRELLO_E2E_SCREENSHOTS=DIR keeps screenshots of the page.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
shift
mode=${1:-smoke}
shift || true

if [ -z "${TAVRELLO_E2E_INNER:-}" ]; then
    # Outer half: display and bus; both end with the inner half. The time-out
    # is a last resort: every wait inside is bounded.
    export TAVRELLO_E2E_INNER=1
    exec timeout -k 5 110 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
        dbus-run-session -- bash "$0" "$program" "$mode" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Everything the program and WebKit keep goes to the scratch folder.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" TAVRELLO_DATA_DIR="$work/tavrello"
export TAVRELLO_CLOUD_ORIGIN=http://127.0.0.1:9
export NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME"

dunst >"$work/dunst.log" 2>&1 &
pids+=($!)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --host=127.0.0.1 --port="$port" --replace-on-new-session >"$work/driver.log" 2>&1 &
pids+=($!)

status=0
python3 "$here/webdriver_client.py" "$mode" --port "$port" --binary "$program" \
    --origin "$TAVRELLO_CLOUD_ORIGIN" --screenshots "${TAVRELLO_E2E_SCREENSHOTS:-}" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- WebKitWebDriver log"
    tail -n 40 "$work/driver.log"
fi
exit "$status"
