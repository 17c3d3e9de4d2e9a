#!/usr/bin/env bash
# Installs dependencies, builds everything and opens the program's window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/src/shell/tavrello" "$@"
