#!/usr/bin/env bash
# What a flood of sign-ins costs others' writes (not part of CI): eight
# writers PUT small boards of their own on one connection each, with wrk,
# first alone, then while 64 connections send malformed sign-ins (refused
# with 400 before the database), then while they send sign-ins of an address
# throttled already (refused with 429). Each row gives the writers' rate and
# latency.
#
# Usage: scripts/bench-sign-in-flood.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-10}
binary="$build/src/server/tavrello-cloud"
[ -x "$binary" ] || { echo "build the service first: $binary" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$binary" --listen 127.0.0.1:0 --data "$work/data" --password-cost minimum --log-level error \
    >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 1 200); do grep -q 'listening on' "$work/out" 2>/dev/null && break; sleep 0.05; done
origin=$(sed -n 's/.*listening on //p' "$work/out")
[ -n "$origin" ] || { cat "$work/err" >&2; exit 1; }
case "$origin" in http://127.*) ;; *) echo "refusing to load anything but loopback: $origin" >&2; exit 1 ;; esac

token=$(curl -sf -X POST "$origin/api/auth/signup" -H 'Content-Type: application/json' \
    -d '{"name":"Writer","email":"writer@example.com","password":"benchmark-pass"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
auth="Authorization: Bearer $token"
python3 - >"$work/board.json" <<'PY'
import json
lists = [{"archived": False, "color": None, "id": "l0", "name": "List", "sort": None}]
cards = [{"activity": [], "archived": False, "checklists": [], "comments": [], "completed": False,
          "completed_at": None, "created_at": "2026-01-01T00:00:00.000Z", "description": "x" * 200,
          "due_date": None, "id": f"c{n}", "kind": None, "list_id": "l0", "member_ids": [], "number": n,
          "overdue_fired": False, "priority": "none", "start_date": None, "tag_ids": [], "title": f"Card {n}"}
         for n in range(1, 11)]
print(json.dumps({"background": None, "cards": cards, "color": "indigo", "id": "big", "key": "TV", "kinds": [],
                  "lists": lists, "members": [], "name": "Board", "next_number": 11, "rules": [], "tags": []},
                 separators=(",", ":")))
PY
for i in $(seq 0 7); do
    printf '{"id":"w%s","data":%s}' "$i" "$(cat "$work/board.json")" >"$work/post.json"
    curl -sf -o /dev/null -X POST "$origin/api/boards" -H "$auth" -H 'Content-Type: application/json' \
        --data-binary @"$work/post.json"
done

# The address throttled: ten failed sign-ins.
for _ in $(seq 1 10); do
    curl -s -o /dev/null -X POST "$origin/api/auth/login" -H 'Content-Type: application/json' \
        -d '{"email":"victim@example.com","password":"wrong password"}'
done
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$origin/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"email":"victim@example.com","password":"wrong password"}')
[ "$status" = 429 ] || { echo "the address is not throttled: $status" >&2; exit 1; }

# flood_script BODY: a wrk script that POSTs BODY to the sign-in.
flood_script() {
    cat >"$work/flood.lua" <<LUA
wrk.method = "POST"
wrk.path = "/api/auth/login"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$1'
LUA
}

# row NAME [FLOOD_BODY]: the writers, with a flood of FLOOD_BODY beside them.
row() {
    local name=$1 flood=${2:-} flooder=""
    if [ -n "$flood" ]; then
        flood_script "$flood"
        wrk -t4 -c64 -d"$((seconds + 4))s" -s "$work/flood.lua" "$origin" >"$work/flood.txt" &
        flooder=$!
        pids+=("$flooder")
        sleep 2
    fi
    # Each writer PUTs its own board; from the second row on, its first PUT
    # is a conflict, whose answer gives it the version the row before left.
    BENCH_BOARD_FILE="$work/board.json" BENCH_BOARD_PREFIX=w wrk -t8 -c8 -d"${seconds}s" --timeout 10s --latency \
        -H "$auth" -s "$root/bench/server/put_board.lua" "$origin" >"$work/put.txt"
    [ -n "$flooder" ] && wait "$flooder" || true
    local rps p50 p99 flood_rps=""
    rps=$(awk '/Requests\/sec/ {print $2}' "$work/put.txt")
    p50=$(awk '$1 == "50%" {print $2}' "$work/put.txt")
    p99=$(awk '$1 == "99%" {print $2}' "$work/put.txt")
    [ -n "$flood" ] && flood_rps="flood $(awk '/Requests\/sec/ {print $2}' "$work/flood.txt") req/s"
    printf '%-36s PUT %9s req/s   p50 %-9s p99 %-9s %s\n' "$name" "$rps" "$p50" "$p99" "$flood_rps"
}

row "no flood"
row "malformed sign-ins (400)" '{"email":'
row "throttled sign-ins (429)" '{"email":"victim@example.com","password":"wrong password"}'
