#!/usr/bin/env bash
# Builds the page into web/dist (index.html, assets/app.js, assets/app.css).
# Several build trees share web/, so the work runs under a lock and is skipped
# when the page's sources are byte for byte those of the last build.
# Usage: scripts/build-web.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"

# The page's sources: everything under web/ but the packages, the output and the tests.
sources_hash() {
    (cd "$web" && find . \( -path ./node_modules -o -path ./dist -o -path ./tests \) -prune \
        -o -type f -print | LC_ALL=C sort | xargs -d '\n' sha256sum) | sha256sum | cut -d' ' -f1
}

build() {
    bash "$root/scripts/install-web-deps.sh"
    local stamp="$web/node_modules/.tavrello-page.sha256"
    local want
    want=$(sources_hash)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$web/dist/index.html" ] \
        && [ -f "$web/dist/assets/app.js" ] && [ -f "$web/dist/assets/app.css" ]; then
        return 0
    fi
    (cd "$web" && npm run --silent build -- --logLevel warn)
    echo "$want" >"$stamp"
}

exec 9<"$web"
flock 9
build
