#!/usr/bin/env bash
# Installs the page's npm packages exactly as web/package-lock.json locks them
# (`npm ci`), only when web/node_modules is missing or the lock file changed
# since the last install. Usage: scripts/install-web-deps.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"
stamp="$web/node_modules/.tavrello-lock.sha256"

if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing: install Node.js 20 with npm (scripts/deps/web.txt)" >&2
    exit 1
fi

want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

echo "installing the page's npm packages (npm ci)"
(cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" >"$stamp"
