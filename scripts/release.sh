#!/usr/bin/env bash
# Makes a release of Tavrello for the update check, from one installed version
# folder (<prefix>/lib/tavrello/<version>, as `cmake --install` lays it out):
#
#   scripts/release.sh --from DIR --key SECRET_KEY --base-url URL --out OUTDIR
#                      [--version V] [--arch A] [--notes-file FILE | --notes TEXT]
#
# Writes into OUTDIR:
#   tavrello-<version>-linux-<arch>.tar.gz   the folder's contents ("./tavrello", ...)
#   tavrello-<version>-linux-<arch>.tar.gz.minisig
#   linux-<arch>.json   the release description the service's --releases folder
#                       serves: version, notes, pub_date (RFC 3339, UTC), url
#                       (base URL + "/" + package name) and signature (the base64
#                       of the whole .minisig file).
# The version defaults to the folder's name, the architecture to `uname -m`.
# The secret key is minisign's (made with `minisign -G`); it stays outside the
# repository, and minisign asks for its password when it has one.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
from= key= base_url= out= version= arch=$(uname -m) notes=
while (($#)); do
    case $1 in
        --from) from=$2 ;;
        --key) key=$2 ;;
        --base-url) base_url=${2%/} ;;
        --out) out=$2 ;;
        --version) version=$2 ;;
        --arch) arch=$2 ;;
        --notes) notes=$2 ;;
        --notes-file) notes=$(cat -- "$2") ;;
        *) usage ;;
    esac
    shift 2 || usage
done
[[ -n $from && -n $key && -n $base_url && -n $out ]] || usage
[[ -n $version ]] || version=$(basename -- "$(cd -- "$from" && pwd -P)")
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
    echo "release.sh: '$version' is not a semantic version; give --version" >&2
    exit 1
fi
if [[ ! -f $from/tavrello || ! -x $from/tavrello || -L $from/tavrello ]]; then
    echo "release.sh: $from holds no executable 'tavrello'" >&2
    exit 1
fi
command -v minisign > /dev/null || { echo "release.sh: minisign is not installed" >&2; exit 1; }

mkdir -p -- "$out"
name="tavrello-$version-linux-$arch.tar.gz"
package="$out/$name"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$from" -czf "$package.part" .
mv -f -- "$package.part" "$package"
minisign -S -q -s "$key" -m "$package" -x "$package.minisig" -t "tavrello $version linux-$arch"

RELEASE_VERSION=$version RELEASE_NOTES=$notes RELEASE_URL="$base_url/$name" \
RELEASE_SIGNATURE=$(base64 -w0 < "$package.minisig") \
RELEASE_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) \
python3 -c '
import json, os, sys
e = os.environ
json.dump({"version": e["RELEASE_VERSION"], "notes": e["RELEASE_NOTES"], "pub_date": e["RELEASE_DATE"],
           "url": e["RELEASE_URL"], "signature": e["RELEASE_SIGNATURE"]}, sys.stdout, indent=2)
print()' > "$out/linux-$arch.json.part"
mv -f -- "$out/linux-$arch.json.part" "$out/linux-$arch.json"
echo "$package"
