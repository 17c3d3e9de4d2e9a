#!/usr/bin/env bash
# Builds the JSON text reader's fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it. Usage: scripts/fuzz-json.sh [SECONDS=120] [extra libFuzzer args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-120}
shift || true
out="$root/build-fuzz-json"
mkdir -p "$out/corpus" "$out/artifacts"

sources=("$root"/src/model/json/*.cpp "$root"/src/model/board_json.cpp "$root"/src/model/board.cpp)
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root/src" -I"$root/tests" \
    "$root/fuzz/json_text_fuzz.cpp" "${sources[@]}" -o "$out/json_text_fuzz"

cp -n "$root"/fuzz/corpus/json_text/* "$out/corpus/" 2>/dev/null || true
"$out/json_text_fuzz" "$out/corpus" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -dict="$root/fuzz/json.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@"
