# Shared set-up of the end-to-end scripts (sourced, not run): the virtual
# display and private session bus they run under, a scratch folder that holds
# everything the program, WebKit and the cloud service write, a notification
# daemon, WebKitWebDriver and the cloud service on free loopback ports, and a
# teardown that stops exactly the processes started here, by their ids.

# Re-runs the calling script under xvfb-run and dbus-run-session unless it
# already runs there. The time-out is a last resort: every wait is bounded.
# Usage: e2e_enter SECONDS SCRIPT ARGS...
e2e_enter() {
    local limit=$1 script=$2
    shift 2
    if [ -z "${TAVRELLO_E2E_INNER:-}" ]; then
        export TAVRELLO_E2E_INNER=1
        # The screen's pixels as a file (XWD), for what only the window shows.
        TAVRELLO_E2E_SCREEN_DIR=$(mktemp -d)
        export TAVRELLO_E2E_SCREEN_DIR
        exec timeout -k 5 "$limit" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -fbdir $TAVRELLO_E2E_SCREEN_DIR" \
            dbus-run-session -- bash "$script" "$@"
    fi
}

# The scratch folder (e2e_work) and the teardown; call after e2e_enter.
e2e_begin() {
    e2e_pids=()
    e2e_work=$(mktemp -d)
    trap e2e_cleanup EXIT
}

# Stops one process started here: TERM, up to 5 s for it to go, then KILL.
e2e_stop() {
    local pid=$1 i kept=()
    for i in "${e2e_pids[@]}"; do [ "$i" = "$pid" ] || kept+=("$i"); done
    e2e_pids=("${kept[@]}")
    # A process that ended early (a journey may stop the cloud service) may have
    # passed its id on: only a child of this shell is signalled.
    if [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" != "$$" ]; then
        wait "$pid" 2>/dev/null || true
        return 0
    fi
    kill "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

e2e_cleanup() {
    local pid
    for pid in "${e2e_pids[@]}"; do e2e_stop "$pid"; done
    rm -rf "$e2e_work" "${TAVRELLO_E2E_SCREEN_DIR:-}"
}

# Points HOME, the XDG folders and the program's data folder into DIR, so that
# nothing of a run (WebKit's local storage included) outlives it.
e2e_home() {
    local dir=$1
    export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
    export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" TAVRELLO_DATA_DIR="$dir/tavrello"
    export NO_AT_BRIDGE=1
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TAVRELLO_DATA_DIR"
}

e2e_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The notification daemon on the session bus.
e2e_start_dunst() {
    dunst >"$e2e_work/dunst.log" 2>&1 &
    e2e_pids+=($!)
}

# Starts the session's accessibility bus and waits (at most 5 s) for its name,
# as a desktop session has it from the start: without it, a window started
# after the bus has gone asks the session bus to launch it again, and its
# start waits for that (100-500 ms on a busy machine). Nothing to do where it
# is not installed (the window then starts without one).
e2e_start_a11y_bus() {
    local launcher=/usr/libexec/at-spi-bus-launcher i
    [ -x "$launcher" ] || return 0
    "$launcher" --launch-immediately >"$e2e_work/a11y.log" 2>&1 &
    e2e_pids+=($!)
    for ((i = 0; i < 100; i++)); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true' && return 0
        sleep 0.05
    done
    echo "the accessibility bus did not start:" >&2
    cat "$e2e_work/a11y.log" >&2
    return 1
}

# Starts WebKitWebDriver with the current environment, which the program it
# launches inherits. Sets e2e_driver_port and e2e_driver_pid.
# Usage: e2e_start_driver LOG
e2e_start_driver() {
    e2e_driver_port=$(e2e_free_port)
    WebKitWebDriver --host=127.0.0.1 --port="$e2e_driver_port" --replace-on-new-session >"$1" 2>&1 &
    e2e_driver_pid=$!
    e2e_pids+=("$e2e_driver_pid")
}

# Starts the cloud service on an ephemeral loopback port with the data folder
# DIR and waits (at most 10 s) for the line that names its origin. Sets
# e2e_cloud_origin and e2e_cloud_pid.
# Usage: e2e_start_cloud PROGRAM DIR LOG
e2e_start_cloud() {
    local program=$1 dir=$2 log=$3 i line
    mkdir -p "$dir"
    "$program" --listen 127.0.0.1:0 --data "$dir" --password-cost minimum >"$log" 2>&1 &
    e2e_cloud_pid=$!
    e2e_pids+=("$e2e_cloud_pid")
    e2e_cloud_origin=
    for ((i = 0; i < 200; i++)); do
        line=$(head -n 1 "$log" 2>/dev/null) || line=  # the service may not have opened it yet
        if [[ $line =~ ^tavrello-cloud\ listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]]; then
            e2e_cloud_origin=${BASH_REMATCH[1]}
            return 0
        fi
        kill -0 "$e2e_cloud_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "the cloud service did not start:" >&2
    cat "$log" >&2
    return 1
}
