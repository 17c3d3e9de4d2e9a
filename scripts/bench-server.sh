#!/usr/bin/env bash
# Load test of tavrello-cloud on loopback with wrk (not part of CI):
# GET /api/me, GET /api/boards with 50 boards, and PUT of a 1 MB board (its
# body as it is, and gzip-packed), each with 32 concurrent connections; then
# GET /api/me again while 48 other clients hold large bodies half sent.
# Usage: scripts/bench-server.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-10}
binary="$build/src/server/tavrello-cloud"
[ -x "$binary" ] || { echo "build the service first: $binary" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$binary" --listen 127.0.0.1:0 --data "$work/data" --password-cost minimum >"$work/out" 2>"$work/err" &
server_pid=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$work/out" 2>/dev/null && break; sleep 0.05; done
origin=$(sed -n 's/.*listening on //p' "$work/out")
[ -n "$origin" ] || { cat "$work/err" >&2; exit 1; }
case "$origin" in http://127.*) ;; *) echo "refusing to load anything but loopback: $origin" >&2; exit 1 ;; esac

# board ID NAME CARDS DESCRIPTION_BYTES: a board the project's reader accepts.
board() {
    python3 - "$@" <<'PY'
import json, sys
bid, name, cards, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lists = [{"archived": False, "color": None, "id": f"l{i}", "name": f"List {i}", "sort": None} for i in range(4)]
card = lambda n: {"activity": [], "archived": False, "checklists": [], "comments": [], "completed": False,
                  "completed_at": None, "created_at": "2026-01-01T00:00:00.000Z", "description": "x" * size,
                  "due_date": None, "id": f"c{n}", "kind": None, "list_id": f"l{n % 4}", "member_ids": [],
                  "number": n, "overdue_fired": False, "priority": "none", "start_date": None, "tag_ids": [],
                  "title": f"Card {n}"}
print(json.dumps({"background": None, "cards": [card(n) for n in range(1, cards + 1)], "color": "indigo",
                  "id": bid, "key": "TV", "kinds": [], "lists": lists, "members": [], "name": name,
                  "next_number": cards + 1, "rules": [], "tags": []}, separators=(",", ":")))
PY
}

signup() {
    curl -sf -X POST "$origin/api/auth/signup" -H 'Content-Type: application/json' \
        -d "{\"name\":\"Bench\",\"email\":\"$1@example.com\",\"password\":\"benchmark-pass\"}" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])'
}
# One account with the 50 boards that GET /api/boards lists, another with one
# large board per connection of the PUT run.
auth="Authorization: Bearer $(signup reader)"
writer_auth="Authorization: Bearer $(signup writer)"
post_board() {
    printf '{"id":"%s","data":%s}' "$2" "$(cat "$3")" >"$work/post.json"
    curl -sf -o /dev/null -X POST "$origin/api/boards" -H "$1" -H 'Content-Type: application/json' \
        --data-binary @"$work/post.json"
}
for i in $(seq 1 50); do board "small$i" "Board $i" 20 80 >"$work/small.json"; post_board "$auth" "small$i" "$work/small.json"; done
board big "Large board" 750 1000 >"$work/big.json"
for i in $(seq 0 31); do post_board "$writer_auth" "big$i" "$work/big.json"; done
echo "board sizes: small $(wc -c <"$work/small.json") bytes, large $(wc -c <"$work/big.json") bytes"

report() {
    local name=$1 out=$2
    local rps p99 errors
    rps=$(awk '/Requests\/sec/ {print $2}' "$out")
    p99=$(awk '$1 == "99%" {print $2}' "$out")
    errors=$(grep -E 'Socket errors|Non-2xx' "$out" | tr '\n' ' ' || true)
    printf '%-28s %10s req/s   p99 %-9s %s\n' "$name" "$rps" "$p99" "${errors:-no failed requests}"
}
wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/me" >"$work/me.txt"
report "GET /api/me" "$work/me.txt"
wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/boards" >"$work/boards.txt"
report "GET /api/boards (50 boards)" "$work/boards.txt"
# One writer must wait for the others' commits: allow 10 s before wrk counts a
# request as failed.
BENCH_BOARD_FILE="$work/big.json" wrk -t32 -c32 -d"${seconds}s" --timeout 10s --latency -H "$writer_auth" \
    -s "$root/bench/server/put_board.lua" "$origin" >"$work/put.txt"
report "PUT 1 MB board" "$work/put.txt"
# The same with a gzip body, as the desktop program sends it: the board packed
# once at zlib's fastest level, each request's opening put around it; boards of
# their own, at version 1.
for i in $(seq 0 31); do post_board "$writer_auth" "gz$i" "$work/big.json"; done
packed=$(python3 - "$work/big.json" "$work/big.deflate" <<'PY'
import sys, zlib
tail = open(sys.argv[1], "rb").read().rstrip(b"\n") + b"}"
packer = zlib.compressobj(1, zlib.DEFLATED, -15)
open(sys.argv[2], "wb").write(packer.compress(tail) + packer.flush())
print(zlib.crc32(tail), len(tail))
PY
)
BENCH_PACKED_FILE="$work/big.deflate" BENCH_PACKED_CRC=${packed% *} BENCH_PACKED_LENGTH=${packed#* } \
    wrk -t32 -c32 -d"${seconds}s" --timeout 10s --latency -H "$writer_auth" \
    -s "$root/bench/server/put_board_gzip.lua" "$origin" >"$work/put_gzip.txt"
report "PUT 1 MB board, gzip body" "$work/put_gzip.txt"

# 48 clients each announce a 10 MiB board, send 1 MiB of it and hold the
# rest back, while a normal client reads /api/me.
holders_ready="$work/holders.ready"
python3 - "$origin" "${writer_auth#Authorization: Bearer }" "$holders_ready" <<'PY' &
import socket, sys, time, urllib.parse
origin, token, ready = sys.argv[1], sys.argv[2], sys.argv[3]
url = urllib.parse.urlparse(origin)
declared, sent = 10 << 20, 1 << 20
held = []
for i in range(48):
    s = socket.create_connection((url.hostname, url.port))
    s.sendall((f"PUT /api/boards/big{i % 32} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {declared}\r\n\r\n").encode())
    s.sendall(b" " * sent)
    held.append(s)
open(ready, "w").close()
time.sleep(600)
PY
holders_pid=$!
for _ in $(seq 1 600); do [ -e "$holders_ready" ] && break; sleep 0.1; done
wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/me" >"$work/me_held.txt"
kill "$holders_pid" 2>/dev/null || true
wait "$holders_pid" 2>/dev/null || true
report "GET /api/me, 48 bodies held" "$work/me_held.txt"
