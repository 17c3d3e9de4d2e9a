#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test: first the normal
# build, then the core and the cloud service again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"

bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

if [ "${TAVRELLO_SKIP_SANITIZERS:-}" != "1" ]; then
    # The window's toolkit is left out here: its own tests run in the first pass.
    bash "$root/scripts/build.sh" "$root/build-asan" -DTAVRELLO_SANITIZE=address,undefined \
        -DTAVRELLO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DTAVRELLO_PARTS=src/server
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)"
fi
