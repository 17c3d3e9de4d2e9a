#!/usr/bin/env bash
# The systemd unit of the service passes `systemd-analyze verify` without a
# word, run on the built program. Usage: verify_unit.sh SYSTEMD_ANALYZE PROGRAM UNIT
set -euo pipefail
analyze=$1 program=$2 unit=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|/usr/local/bin/tavrello-cloud|$program|" "$unit" >"$dir/tavrello-cloud.service"
if ! output=$("$analyze" verify "$dir/tavrello-cloud.service" 2>&1) || [ -n "$output" ]; then
    echo "systemd-analyze verify refused the unit:" >&2
    echo "$output" >&2
    exit 1
fi
