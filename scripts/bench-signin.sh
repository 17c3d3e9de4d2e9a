#!/usr/bin/env bash
# Sign-in times of tavrello-cloud with the real password cost (not part of
# CI): a known address with a wrong password against an unknown address, on
# loopback, one request at a time. The two should take about as long, so that
# answers tell nobody which addresses have accounts.
# Usage: scripts/bench-signin.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
requests=${2:-20}
binary="$build/src/server/tavrello-cloud"
[ -x "$binary" ] || { echo "build the service first: $binary" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

"$binary" --listen 127.0.0.1:0 --data "$work/data" --log-level warn >"$work/out" 2>"$work/err" &
server_pid=$!
for _ in $(seq 1 200); do grep -q 'listening on' "$work/out" 2>/dev/null && break; sleep 0.05; done
origin=$(sed -n 's/.*listening on //p' "$work/out")
case "$origin" in http://127.*) ;; *) cat "$work/err" >&2; echo "no loopback origin: $origin" >&2; exit 1 ;; esac

python3 - "$origin" "$requests" <<'PY'
import json, statistics, sys, time, urllib.error, urllib.request
origin, count = sys.argv[1], int(sys.argv[2])
def post(path, body):
    req = urllib.request.Request(origin + path, json.dumps(body).encode(), {"Content-Type": "application/json"})
    start = time.perf_counter()
    try:
        with urllib.request.urlopen(req) as r:
            status = r.status
    except urllib.error.HTTPError as e:
        status = e.code
    return status, (time.perf_counter() - start) * 1000
assert post("/api/auth/signup", {"name": "Ann", "email": "ann@example.com", "password": "correct horse"})[0] == 201
known, unknown = [], []
for i in range(count):
    # The known address is tried 9 times only: its 10th failure would be throttled.
    s, ms = post("/api/auth/login", {"email": "ann@example.com" if i < 9 else f"x{i}@example.com", "password": "wrong pass"})
    s2, ms2 = post("/api/auth/login", {"email": f"nobody{i}@example.com", "password": "wrong pass"})
    if s == 401 and i < 9: known.append(ms)
    if s2 == 401: unknown.append(ms2)
print(f"known address, wrong password: median {statistics.median(known):.1f} ms over {len(known)}")
print(f"unknown address:               median {statistics.median(unknown):.1f} ms over {len(unknown)}")
PY
