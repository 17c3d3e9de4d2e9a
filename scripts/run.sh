#!/usr/bin/env bash
# Installs dependencies, builds everything, starts the cloud service on this
# machine (loopback only) and opens the program's window against it. The
# service stops when the window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"

listen=127.0.0.1:8787
data="${XDG_DATA_HOME:-$HOME/.local/share}/tavrello-cloud"
mkdir -p "$data"
# A service already listening there (an earlier run) is used as it is.
"$root/build/src/server/tavrello-cloud" --listen "$listen" --data "$data" &
cloud=$!
trap 'kill "$cloud" 2>/dev/null || true' EXIT

TAVRELLO_CLOUD_ORIGIN="http://$listen" "$root/build/src/shell/tavrello" "$@"
