#!/usr/bin/env bash
# Figures of the desktop layer under a virtual display: cold start to the page's
# first get_view answer (median), resident memory of the program and its WebKit
# processes after load, and invoke round trips for a 1 KiB and a 10 MiB answer.
# Usage: scripts/bench-shell.sh [BUILD_DIR] [--runs N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true
cmake --build "$dir" --target tavrello_bench_shell >/dev/null
exec bash "$root/scripts/e2e-smoke.sh" "$dir/src/shell/tavrello_bench_shell" bench "$@"
