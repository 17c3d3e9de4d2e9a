#!/usr/bin/env bash
# End-to-end check of the real program: under a virtual display and a private
# session bus (with a notification daemon on it), WebKitWebDriver starts the
# program and scripts/webdriver_client.py drives its page.
#
# Usage: scripts/e2e-smoke.sh PROGRAM [smoke|bench|events] [client options...]
#   PROGRAM  the tavrello executable (or a program built on the same shell)
# Environment: TAVRELLO_E2E_SCREENSHOTS=DIR keeps screenshots of the page.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
shift
mode=${1:-smoke}
shift || true

source "$here/e2e-env.sh"
e2e_enter 110 "$0" "$program" "$mode" "$@"
e2e_begin

e2e_home "$e2e_work"
# A port nothing listens on: the smoke test needs no cloud.
export TAVRELLO_CLOUD_ORIGIN=http://127.0.0.1:9
e2e_start_dunst
e2e_start_driver "$e2e_work/driver.log"

status=0
python3 "$here/webdriver_client.py" "$mode" --port "$e2e_driver_port" --binary "$program" \
    --origin "$TAVRELLO_CLOUD_ORIGIN" --screenshots "${TAVRELLO_E2E_SCREENSHOTS:-}" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    echo "--- WebKitWebDriver log"
    tail -n 40 "$e2e_work/driver.log"
fi

if [ "$mode" = smoke ]; then
    # A data directory that cannot be used ends the program with 101 and its reason.
    : > "$e2e_work/not-a-folder"
    code=0
    TAVRELLO_DATA_DIR="$e2e_work/not-a-folder" timeout 60 "$program" 2> "$e2e_work/setup.err" || code=$?
    expected="error while running Tavrello: cannot create the data directory $e2e_work/not-a-folder: "
    if [ "$code" -eq 101 ] && [[ "$(cat "$e2e_work/setup.err")" == "$expected"* ]]; then
        echo "ok   a failing set-up ends the program with 101 and its reason"
    else
        echo "FAIL a failing set-up ends the program with 101 and its reason (exit $code: $(cat "$e2e_work/setup.err"))"
        status=1
    fi
fi

if [ "$mode" = smoke ]; then
    # One program a data folder: a second start brings the first one's window
    # forward and ends; the first goes on with its data untouched.
    folder="$e2e_work/one-folder"
    mkdir -p "$folder"
    printf '%s' '{"boards":[{"id":"l1","name":"Local","key":"L","color":"indigo"}]}' > "$folder/tavrello.json"
    id="com.tavrello.app.d$(printf '%s' "$(realpath "$folder")" | sha256sum | cut -c1-32)"
    TAVRELLO_DATA_DIR="$folder" "$program" 2> "$e2e_work/first.err" &
    first=$!
    e2e_pids+=("$first")
    owned=no
    # The window's process registers the name once its window is made, which
    # a busy machine may take a while to reach.
    until_owned=$((SECONDS + 90))
    while [ "$SECONDS" -lt "$until_owned" ]; do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner "string:$id" 2>/dev/null | grep -q "boolean true"; then
            owned=yes
            break
        fi
        sleep 0.05
    done
    before=$(cd "$folder" && find . -type f -exec sha256sum {} + | sort)
    code=0
    TAVRELLO_DATA_DIR="$folder" timeout 60 "$program" 2> "$e2e_work/second.err" || code=$?
    after=$(cd "$folder" && find . -type f -exec sha256sum {} + | sort)
    if [ "$owned" = yes ] && [ "$code" -eq 0 ] && grep -q "its window was brought forward" "$e2e_work/second.err" &&
        kill -0 "$first" 2>/dev/null && [ "$before" = "$after" ]; then
        echo "ok   a second start on the folder brings the first window forward and ends"
    else
        running=no
        kill -0 "$first" 2>/dev/null && running=yes
        echo "FAIL a second start on the folder brings the first window forward and ends" \
            "(name owned: $owned, exit $code: $(cat "$e2e_work/second.err"); first running: $running," \
            "its errors: $(tail -n 5 "$e2e_work/first.err"))"
        status=1
    fi
    # Without a session bus it cannot reach the first one: it ends with its reason.
    code=0
    DBUS_SESSION_BUS_ADDRESS="unix:path=$e2e_work/no-bus" TAVRELLO_DATA_DIR="$folder" timeout 60 "$program" \
        2> "$e2e_work/third.err" || code=$?
    if [ "$code" -eq 1 ] && grep -q "is in use by another Tavrello program" "$e2e_work/third.err" &&
        kill -0 "$first" 2>/dev/null; then
        echo "ok   without a session bus a second start ends with its reason"
    else
        echo "FAIL without a session bus a second start ends with its reason (exit $code: $(cat "$e2e_work/third.err"))"
        status=1
    fi
    e2e_stop "$first"
fi
exit "$status"
