#!/usr/bin/env bash
# Load test of tavrello-cloud on loopback with wrk (not part of CI):
# GET /api/me, GET /api/boards with 50 boards, and PUT of a 1 MB board (its
# body as it is, and gzip-packed), each with 32 concurrent connections; then
# GET /api/me again while 48 other clients hold large bodies half sent, while
# one account holds 8 idle bodies of 64 MiB, while 250 downloads of a 6 MiB
# image are left unread, and while one account floods HEAD /api/boards (its
# 1,000 boards) on 250 connections; then GET /api/me and PUT of a 100 KB
# board while crowds from other addresses press on the service: one account
# with 16 sessions uploading gzip bodies that unpack to 3 MiB, 38 addresses
# holding idle 64 KiB sign-in bodies, 16 addresses holding unread image
# downloads, 48 addresses holding 256 idle connections each, and one account
# with 8 sessions writing 16 MiB boards of incompressible text (with the
# service's memory under each).
#
# Usage: scripts/bench-server.sh [--engine sqlite|postgresql|all] [--crowds] [BUILD_DIR] [SECONDS]
#   --crowds          the normal client's rows alone: without a crowd, then
#                     under each crowd
#   sqlite (default)  every row, one instance on a data folder
#   postgresql        every row, one instance on a throwaway PostgreSQL cluster
#                     (scripts/pg-test-server.sh)
#   all               GET /api/me and PUT of a 1 MB board side by side: SQLite
#                     with one instance, PostgreSQL with one, and PostgreSQL
#                     with two instances behind nginx as the load balancer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
engine=sqlite
if [ "${1:-}" = "--engine" ]; then
    engine=${2:-}
    shift 2
fi
case "$engine" in sqlite | postgresql | all) ;; *) echo "--engine takes sqlite, postgresql or all" >&2; exit 2 ;; esac
crowds_only=false
if [ "${1:-}" = "--crowds" ]; then
    crowds_only=true
    shift
fi
build=${1:-"$root/build"}
seconds=${2:-10}
binary="$build/src/server/tavrello-cloud"
[ -x "$binary" ] || { echo "build the service first: $binary" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: bash scripts/install-deps.sh" >&2; exit 1; }
if [ "$engine" = all ] && ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
    echo "nginx is missing: bash scripts/install-deps.sh" >&2
    exit 1
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    if [ -f "$work/pg/postgresql.cluster" ]; then bash "$root/scripts/pg-test-server.sh" stop "$work/pg" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# start_instance NAME [DATABASE_URL]: one instance on a data folder of its own
# (and on the database when given); its origin in $instance_origin. (Not run
# in a command substitution: the cleanup must know its process.)
start_instance() {
    local name=$1 url=${2:-}
    local args=(--listen 127.0.0.1:0 --data "$work/$name" --password-cost minimum --log-level error
        --trusted-proxy 127.0.0.1)
    [ -n "$url" ] && args+=(--database "$url")
    "$binary" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 1 200); do grep -q 'listening on' "$work/$name.out" 2>/dev/null && break; sleep 0.05; done
    local at
    at=$(sed -n 's/.*listening on //p' "$work/$name.out")
    [ -n "$at" ] || { cat "$work/$name.err" >&2; exit 1; }
    case "$at" in http://127.*) ;; *) echo "refusing to load anything but loopback: $at" >&2; exit 1 ;; esac
    instance_origin=$at
}

# A schema of its own in the throwaway cluster for each set-up: its URL in
# $schema_url.
pg_schema() {
    if [ ! -f "$work/pg/postgresql.url" ]; then bash "$root/scripts/pg-test-server.sh" start "$work/pg" >/dev/null; fi
    local url
    url=$(cat "$work/pg/postgresql.url")
    psql -q "$url" -c "CREATE SCHEMA $1" >/dev/null
    schema_url="$url?options=-csearch_path%3D$1"
}

# nginx on a free loopback port in front of the given origins: its origin in
# $balancer_origin.
start_balancer() {
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local servers=""
    for at in "$@"; do servers+="server ${at#http://}; "; done
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_max_body_size 80m;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    upstream tavrello { $servers keepalive 64; }
    server {
        listen 127.0.0.1:$port;
        location / {
            proxy_pass http://tavrello;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
            proxy_read_timeout 60s;
        }
    }
}
CONF
    "$(command -v nginx || echo /usr/sbin/nginx)" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/start.err" &
    pids+=($!)
    for _ in $(seq 1 100); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/healthz" && break
        sleep 0.05
    done
    balancer_origin="http://127.0.0.1:$port"
}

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
post_board() {
    printf '{"id":"%s","data":%s}' "$2" "$(cat "$3")" >"$work/post.json"
    curl -sf -o /dev/null -X POST "$origin/api/boards" -H "$1" -H 'Content-Type: application/json' \
        --data-binary @"$work/post.json"
}
# The accounts and boards of the rows, on $origin: one account with the 50
# boards that GET /api/boards lists, another with one large board per
# connection of the PUT run.
set_up() {
    auth="Authorization: Bearer $(signup reader)"
    writer_auth="Authorization: Bearer $(signup writer)"
    for i in $(seq 1 50); do board "small$i" "Board $i" 20 80 >"$work/small.json"; post_board "$auth" "small$i" "$work/small.json"; done
    board big "Large board" 750 1000 >"$work/big.json"
    for i in $(seq 0 31); do post_board "$writer_auth" "big$i" "$work/big.json"; done
}

report() {
    local name=$1 out=$2
    local rps p99 errors
    rps=$(awk '/Requests\/sec/ {print $2}' "$out")
    p99=$(awk '$1 == "99%" {print $2}' "$out")
    errors=$(grep -E 'Socket errors|Non-2xx' "$out" | tr '\n' ' ' || true)
    printf '%-44s %10s req/s   p99 %-9s %s\n' "$name" "$rps" "$p99" "${errors:-no failed requests}"
}
# The rows; $1 goes before each row's name.
row_me() {
    wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/me" >"$work/me.txt"
    report "${1}GET /api/me" "$work/me.txt"
}
row_boards() {
    wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/boards" >"$work/boards.txt"
    report "${1}GET /api/boards (50 boards)" "$work/boards.txt"
}
# One writer must wait for the others' commits: allow 10 s before wrk counts a
# request as failed.
row_put() {
    BENCH_BOARD_FILE="$work/big.json" wrk -t32 -c32 -d"${seconds}s" --timeout 10s --latency -H "$writer_auth" \
        -s "$root/bench/server/put_board.lua" "$origin" >"$work/put.txt"
    report "${1}PUT 1 MB board" "$work/put.txt"
}
row_put_gzip() {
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
}
row_held() {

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
}

# attack NAME SCRIPT: GET /api/me with wrk while the Python SCRIPT (given the
# origin, the writer's token and a file to create once it is ready) attacks.
attack() {
    local name=$1 script=$2 ready="$work/attack.ready"
    rm -f "$ready"
    python3 -c "$script" "$origin" "${writer_auth#Authorization: Bearer }" "$ready" &
    local attacker=$!
    for _ in $(seq 1 1200); do [ -e "$ready" ] && break; sleep 0.1; done
    wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/me" >"$work/attack.txt"
    kill "$attacker" 2>/dev/null || true
    wait "$attacker" 2>/dev/null || true
    report "$name" "$work/attack.txt"
}
row_idle_bodies() {
attack "GET /api/me, 8 idle 64 MiB bodies" '
import socket, sys, time, urllib.parse
origin, token, ready = sys.argv[1], sys.argv[2], sys.argv[3]
url = urllib.parse.urlparse(origin)
held = []
for i in range(8):
    s = socket.create_connection((url.hostname, url.port))
    s.sendall((f"PUT /api/boards/big{i} HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {64 << 20}\r\n\r\n").encode())
    held.append(s)
open(ready, "w").close()
time.sleep(600)
'
}
row_unread_images() {
attack "GET /api/me, 250 unread image downloads" '
import base64, http.client, json, socket, sys, time, urllib.parse
origin, token, ready = sys.argv[1], sys.argv[2], sys.argv[3]
url = urllib.parse.urlparse(origin)
png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\0\x08\x06\0\0\0"
png += b"\x01" * ((6 << 20) - len(png) - 16)
c = http.client.HTTPConnection(url.hostname, url.port)
c.request("POST", "/api/boards/big0/background", json.dumps({"image": base64.b64encode(png).decode()}),
          {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
path = urllib.parse.urlparse(json.loads(c.getresponse().read())["url"]).path
held = []
for i in range(250):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.connect((url.hostname, url.port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    held.append(s)
open(ready, "w").close()
time.sleep(600)
'
}
row_head_flood() {
attack "GET /api/me, one account floods HEAD" '
import http.client, json, socket, sys, threading, time, urllib.parse
origin, _, ready = sys.argv[1], sys.argv[2], sys.argv[3]
url = urllib.parse.urlparse(origin)
c = http.client.HTTPConnection(url.hostname, url.port)
c.request("POST", "/api/auth/signup", json.dumps({"name": "Flood", "email": "flood@example.com", "password": "benchmark-pass"}),
          {"Content-Type": "application/json"})
token = json.loads(c.getresponse().read())["token"]
board = {"background": None, "cards": [], "color": "indigo", "id": "f", "key": "TV", "kinds": [], "lists": [],
         "members": [], "name": "Flood", "next_number": 1, "rules": [], "tags": []}
for i in range(1000):
    board["id"] = f"f{i}"
    c.request("POST", "/api/boards", json.dumps({"id": f"f{i}", "data": board}),
              {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    c.getresponse().read()
ask = f"HEAD /api/boards HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n\r\n".encode()
def flood():
    s = socket.create_connection((url.hostname, url.port))
    while True:
        s.sendall(ask * 16)
        got = b""
        while got.count(b"\r\n\r\n") < 16:
            more = s.recv(65536)
            if not more:
                return
            got += more
for i in range(250):
    threading.Thread(target=flood, daemon=True).start()
open(ready, "w").close()
time.sleep(600)
'
}

# Memory the service holds now (VmRSS), in MiB.
service_rss() {
    awk '/VmRSS/ {printf "%d MiB", $2 / 1024}' "/proc/${pids[0]}/status"
}
# The normal client: GET /api/me (32 connections) and PUT of a 100 KB
# board (8 connections, boards of its own). new_boards: 8 boards of its own
# for the next run, named $prefix and 0 to 7; normal_client: its two runs.
crowd_run=0
new_boards() {
    crowd_run=$((crowd_run + 1))
    prefix="crowd${crowd_run}_"
    for i in $(seq 0 7); do post_board "$writer_auth" "$prefix$i" "$work/mid.json"; done
}
normal_client() {
    wrk -t4 -c32 -d"${seconds}s" --latency -H "$auth" "$origin/api/me" >"$work/crowd_me.txt"
    BENCH_BOARD_FILE="$work/mid.json" BENCH_BOARD_PREFIX="$prefix" wrk -t8 -c8 -d"${seconds}s" --timeout 10s \
        --latency -H "$writer_auth" -s "$root/bench/server/put_board.lua" "$origin" >"$work/crowd_put.txt"
}
# The normal client alone: what each crowd row is judged against.
quiet() {
    new_boards
    normal_client
    report "GET /api/me, no crowd" "$work/crowd_me.txt"
    report "PUT 100 KB board, no crowd" "$work/crowd_put.txt"
    echo "  service memory: $(service_rss)"
}
# crowd NAME SCRIPT: the normal client while the Python SCRIPT (given the
# origin, a file to create once it is ready, and a folder for its files)
# crowds the service from other addresses; then the service's memory.
crowd() {
    local name=$1 script=$2 ready="$work/crowd.ready"
    new_boards
    rm -f "$ready"
    python3 -c "$script" "$origin" "$ready" "$work" &
    local attacker=$!
    for _ in $(seq 1 1200); do [ -e "$ready" ] && break; sleep 0.1; done
    normal_client
    local rss
    rss=$(service_rss)
    kill "$attacker" 2>/dev/null || true
    wait "$attacker" 2>/dev/null || true
    report "GET /api/me, $name" "$work/crowd_me.txt"
    report "PUT 100 KB board, $name" "$work/crowd_put.txt"
    echo "  service memory while crowded: $rss"
}
# A crowd that holds connections: hold(ADDRESSES, EACH, OPENING) keeps EACH
# connections open from each address, each having sent OPENING, and opens
# another for each one the service closes.
crowd_holder='
import resource, selectors, socket, sys, time, urllib.parse
origin, ready = sys.argv[1], sys.argv[2]
url = urllib.parse.urlparse(origin)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def hold(addresses, each, opening):
    watch = selectors.DefaultSelector()
    def open_one(address):
        try:
            s = socket.create_connection((url.hostname, url.port), source_address=(address, 0))
            if opening:
                s.sendall(opening)
            watch.register(s, selectors.EVENT_READ, address)
        except OSError:
            pass
    for address in addresses:
        for _ in range(each):
            open_one(address)
    open(ready, "w").close()
    while True:
        for key, _ in watch.select(1):
            try:
                alive = key.fileobj.recv(65536)
            except OSError:
                alive = b""
            if not alive:
                watch.unregister(key.fileobj)
                key.fileobj.close()
                open_one(key.data)
'
row_crowds() {
board mid "Middle board" 75 1000 >"$work/mid.json"
quiet
crowd "one account, 16 sessions, 3 MiB gzip uploads" '
import gzip, http.client, json, socket, sys, threading, time, urllib.parse
origin, ready = sys.argv[1], sys.argv[2]
url = urllib.parse.urlparse(origin)
def call(method, path, body, token=None, src="127.0.3.1"):
    c = http.client.HTTPConnection(url.hostname, url.port, source_address=(src, 0))
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    c.request(method, path, json.dumps(body), headers)
    return json.loads(c.getresponse().read() or b"{}")
creds = {"name": "Crowd", "email": "crowd@example.com", "password": "benchmark-pass"}
tokens = [call("POST", "/api/auth/signup", creds)["token"]]
tokens += [call("POST", "/api/auth/login", creds)["token"] for _ in range(15)]
board = {"background": None, "cards": [], "color": "indigo", "id": "c", "key": "TV", "kinds": [], "lists": [],
         "members": [], "name": "Crowd", "next_number": 1, "rules": [], "tags": [], "future": "x" * (3 << 20)}
call("POST", "/api/boards", {"id": "c", "data": dict(board, future="")}, tokens[0])
packed = gzip.compress(json.dumps({"base_version": -1, "data": board}).encode(), 1)
def upload(token):
    s = socket.create_connection((url.hostname, url.port), source_address=("127.0.3.1", 0))
    ask = (f"PUT /api/boards/c HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\nContent-Encoding: gzip\r\n"
           f"Content-Type: application/json\r\nContent-Length: {len(packed)}\r\n\r\n").encode() + packed
    while True:
        s.sendall(ask)
        got = b""
        while b"\r\n\r\n" not in got:
            more = s.recv(65536)
            if not more: return
            got += more
        head, _, rest = got.partition(b"\r\n\r\n")
        length = int([l.split(b":")[1] for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0])
        while len(rest) < length:
            more = s.recv(65536)
            if not more: return
            rest += more
        if b"Connection: close" in head:
            s = socket.create_connection((url.hostname, url.port), source_address=("127.0.3.1", 0))
for t in tokens:
    threading.Thread(target=upload, args=(t,), daemon=True).start()
open(ready, "w").close()
time.sleep(600)
'
crowd "38 addresses, idle 64 KiB sign-in bodies" "$crowd_holder
hold([f'127.0.4.{10 + a}' for a in range(38)], 250,
     b'POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n')"
crowd "16 addresses, unread image downloads" '
import base64, http.client, json, socket, sys, time, urllib.parse
origin, ready = sys.argv[1], sys.argv[2]
url = urllib.parse.urlparse(origin)
def call(method, path, body, token=None):
    c = http.client.HTTPConnection(url.hostname, url.port)
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    c.request(method, path, json.dumps(body), headers)
    return json.loads(c.getresponse().read() or b"{}")
token = call("POST", "/api/auth/signup", {"name": "Img", "email": "img@example.com", "password": "benchmark-pass"})["token"]
board = {"background": None, "cards": [], "color": "indigo", "id": "img", "key": "TV", "kinds": [], "lists": [],
         "members": [], "name": "Img", "next_number": 1, "rules": [], "tags": []}
call("POST", "/api/boards", {"id": "img", "data": board}, token)
png = b"\x89PNG\r\n\x1a\n" + b"\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\0\x08\x06\0\0\0"
png += b"\x01" * ((6 << 20) - len(png) - 16)
path = urllib.parse.urlparse(call("POST", "/api/boards/img/background", {"image": base64.b64encode(png).decode()}, token)["url"]).path
held = []
for a in range(16):
    for i in range(70):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.bind((f"127.0.5.{10 + a}", 0))
        s.connect((url.hostname, url.port))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        held.append(s)
open(ready, "w").close()
time.sleep(600)
'
crowd "48 addresses, idle connections" "$crowd_holder
hold([f'127.0.6.{10 + a}' for a in range(48)], 256, b'')"
crowd "one account, 8 sessions, 16 MiB incompressible writes" '
import base64, http.client, json, os, sys, threading, time, urllib.parse
origin, ready = sys.argv[1], sys.argv[2]
url = urllib.parse.urlparse(origin)
def call(c, method, path, body, token=None):
    headers = {"Content-Type": "application/json"}
    if token: headers["Authorization"] = "Bearer " + token
    c.request(method, path, body if isinstance(body, bytes) else json.dumps(body), headers)
    answer = c.getresponse()
    return answer.status, json.loads(answer.read() or b"{}")
def connect():
    return http.client.HTTPConnection(url.hostname, url.port, source_address=("127.0.7.1", 0), timeout=120)
creds = {"name": "Writes", "email": "writes@example.com", "password": "benchmark-pass"}
tokens = [call(connect(), "POST", "/api/auth/signup", creds)[1]["token"]]
tokens += [call(connect(), "POST", "/api/auth/login", creds)[1]["token"] for _ in range(7)]
board = {"background": None, "cards": [], "color": "indigo", "id": "w", "key": "TV", "kinds": [], "lists": [],
         "members": [], "name": "Writes", "next_number": 1, "rules": [], "tags": []}
for i in range(8):
    call(connect(), "POST", "/api/boards", {"id": f"w{i}", "data": dict(board, id=f"w{i}")}, tokens[0])
noise = base64.b64encode(os.urandom(12 << 20)).decode()
def write(i):
    c, version = connect(), 1
    while True:
        body = json.dumps({"base_version": version, "data": dict(board, id=f"w{i}", future=noise[i:] + noise[:i])})
        try:
            status, answer = call(c, "PUT", f"/api/boards/w{i}", body.encode(), tokens[i])
        except OSError:
            c = connect()
            continue
        version = answer.get("board", {}).get("version", version)
for i in range(8):
    threading.Thread(target=write, args=(i,), daemon=True).start()
open(ready, "w").close()
time.sleep(600)
'
}

case "$engine" in
sqlite | postgresql)
    schema_url=""
    [ "$engine" = postgresql ] && pg_schema single
    start_instance single "$schema_url"
    origin=$instance_origin
    set_up
    echo "board sizes: small $(wc -c <"$work/small.json") bytes, large $(wc -c <"$work/big.json") bytes"
    if [ "$crowds_only" = true ]; then
        row_crowds
        exit 0
    fi
    row_me ""
    row_boards ""
    row_put ""
    row_put_gzip
    row_held
    row_idle_bodies
    row_unread_images
    row_head_flood
    row_crowds
    ;;
all)
    start_instance sqlite
    origin=$instance_origin
    set_up
    row_me "SQLite, 1: "
    row_put "SQLite, 1: "
    pg_schema one
    start_instance pg1 "$schema_url"
    origin=$instance_origin
    set_up
    row_me "PostgreSQL, 1: "
    row_put "PostgreSQL, 1: "
    pg_schema two
    start_instance pg2a "$schema_url"
    first=$instance_origin
    start_instance pg2b "$schema_url"
    start_balancer "$first" "$instance_origin"
    origin=$balancer_origin
    set_up
    row_me "PostgreSQL, 2 + nginx: "
    row_put "PostgreSQL, 2 + nginx: "
    ;;
esac
