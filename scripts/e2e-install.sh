#!/usr/bin/env bash
# End-to-end check of an install: scripts/install.sh installs the built tree
# into a scratch prefix (whose path holds a blank), twice, as an update of the
# same version would; the layout, the links, the desktop entry and the icons
# are checked; the installed program is started through its command link
# under a virtual display and its window must carry the entry's class and the
# icon; then --uninstall must leave nothing of it behind.
#
# Usage: scripts/e2e-install.sh BUILD_DIR VERSION
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
version=$2
shift 2

source "$here/e2e-env.sh"
e2e_enter 110 "$0" "$build" "$version"
e2e_begin

app_id=com.tavrello.app
prefix="$e2e_work/install prefix"
status=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        status=1
    fi
}

for round in first second; do
    if ! bash "$here/install.sh" --prefix "$prefix" --build-dir "$build" >"$e2e_work/install.log" 2>&1; then
        echo "FAIL the $round install"
        cat "$e2e_work/install.log"
        exit 1
    fi
done

lib="$prefix/lib/tavrello"
entry="$prefix/share/applications/$app_id.desktop"
check "the program lies in the folder of its version" test -x "$lib/$version/tavrello"
check "current is a relative link to the version" test "$(readlink "$lib/current")" = "$version"
check "bin/tavrello is a relative link through current" \
    test "$(readlink "$prefix/bin/tavrello")" = ../lib/tavrello/current/tavrello
check "bin/tavrello resolves to the versioned program" \
    test "$(realpath "$prefix/bin/tavrello")" = "$(realpath "$lib/$version/tavrello")"
check "the desktop entry is valid" desktop-file-validate "$entry"
entry_value() { sed -n "s/^$1=//p" "$entry"; }
check "the entry starts the command link, quoted" test "$(entry_value Exec)" = "\"$prefix/bin/tavrello\""
check "the entry's icon is the program's identifier" test "$(entry_value Icon)" = "$app_id"
check "the entry asks for start-up notification" test "$(entry_value StartupNotify)" = true
check "the entry has a generic name and keywords" test -n "$(entry_value GenericName)" -a -n "$(entry_value Keywords)"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
check "the AppStream metainfo is valid" appstreamcli validate --no-net "$metainfo"
check "the metainfo launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$app_id.desktop<" "$metainfo"

# --help and --version print and end without a display.
check "--version prints the version" \
    test "$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tavrello" --version)" = "Tavrello $version"
check "--help prints the options" \
    sh -c 'env -u DISPLAY -u WAYLAND_DISPLAY "$1" --help | grep -q -- --version' sh "$prefix/bin/tavrello"
check "an unknown option is refused" sh -c '! env -u DISPLAY -u WAYLAND_DISPLAY "$1" --bogus 2>/dev/null' sh "$prefix/bin/tavrello"

# Each PNG's size, read from its header, against the size its folder names.
icon_sizes() {
    python3 - "$prefix/share/icons/hicolor" "$app_id" <<'EOF'
import pathlib, re, struct, sys
root, app_id = pathlib.Path(sys.argv[1]), sys.argv[2]
wrong, found = [], []
for png in sorted(root.glob(f"*/apps/{app_id}.png")):
    size, _, scale = png.parent.parent.name.partition("@")
    want = int(size.split("x")[0]) * int(scale or 1)
    head = png.read_bytes()[:24]
    width, height = struct.unpack(">II", head[16:24])
    found.append(png.parent.parent.name)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or (width, height) != (want, want):
        wrong.append(f"{png}: {width}x{height}")
need = {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "128x128@2", "256x256", "512x512"}
missing = need - set(found)
for line in wrong + [f"missing {m}" for m in sorted(missing)]:
    print(line, file=sys.stderr)
sys.exit(1 if wrong or missing else 0)
EOF
}
check "the hicolor PNGs have the sizes of their folders" icon_sizes
check "the scalable icon is the SVG" grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"

# The installed program, started as the desktop would start it.
e2e_home "$e2e_work"
export TAVRELLO_CLOUD_ORIGIN=http://127.0.0.1:9  # the window needs no cloud
"$prefix/bin/tavrello" 2>"$e2e_work/program.err" &
program=$!
e2e_pids+=("$program")
# The program's toplevel: its title, and an icon once the toolkit has set it.
window=
for ((i = 0; i < 400; i++)); do
    for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
        props=$(xprop -id "$id" _NET_WM_PID WM_NAME _NET_WM_ICON 2>/dev/null | head -n 3) || continue
        # The window belongs to the program's window process, a child of the one started.
        owner=$(sed -n 's/^_NET_WM_PID(CARDINAL) = //p' <<<"$props")
        if [ -n "$owner" ] && [ "$(ps -o ppid= -p "$owner" 2>/dev/null | tr -d ' ')" = "$program" ] &&
            grep -q 'WM_NAME(STRING) = "Tavrello"' <<<"$props" && grep -q "Icon (" <<<"$props"; then
            window=$id
            break
        fi
    done
    [ -z "$window" ] && kill -0 "$program" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$window" ]; then
    echo "FAIL the installed program shows a window with an icon"
    cat "$e2e_work/program.err"
    status=1
else
    echo "ok   the installed program shows a window with an icon"
    wm_class=$(xprop -id "$window" WM_CLASS)
    check "the window's class names the desktop entry" \
        test "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"$(entry_value StartupWMClass)\""
    check "the window's icon comes in the small and large sizes" \
        bash -c 'icons=$(xprop -id "$1" _NET_WM_ICON | grep -o "Icon ([0-9]* x [0-9]*)" | tr "\n" " ")
                 [[ $icons == *"Icon (16 x 16)"* && $icons == *"Icon (128 x 128)"* ]]' _ "$window"
    check "the running program's real path is the versioned one" \
        test "$(readlink "/proc/$program/exe")" = "$(realpath "$lib/$version/tavrello")"
fi
e2e_stop "$program"

bash "$here/install.sh" --uninstall --prefix "$prefix" >"$e2e_work/uninstall.log" 2>&1 || cat "$e2e_work/uninstall.log"
left=$(cd "$prefix" && find . -name "$app_id*" -o -path ./lib/tavrello -o -path ./bin/tavrello)
check "--uninstall leaves nothing of the program" test -z "$left"
[ -z "$left" ] || echo "$left"
exit "$status"
