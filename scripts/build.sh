#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [DIR] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

cmake -S "$root" -B "$dir" -G Ninja -DTAVRELLO_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
