#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test: first the normal
# build, then the core and the cloud service again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"

# Both builds carry line tables, not full debug information: a sanitizer's or
# a debugger's trace still names each file and line, and the two trees take
# 4.7 GB of disk instead of 7.5 GB.
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

if [ "${TAVRELLO_SKIP_SANITIZERS:-}" != "1" ]; then
    # The window's toolkit is left out here: its own tests run in the first pass.
    bash "$root/scripts/build.sh" "$root/build-asan" -DTAVRELLO_SANITIZE=address,undefined \
        -DTAVRELLO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTAVRELLO_PARTS=src/server
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$(nproc)"
fi
