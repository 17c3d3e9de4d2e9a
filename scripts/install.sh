#!/usr/bin/env bash
# Installs Tavrello the way a Linux desktop expects (the program, its desktop
# entry and its icon), by default for the current user under ~/.local, without
# root; or removes such an install.
#
# Usage: scripts/install.sh [--prefix DIR] [--build-dir DIR] [--uninstall] [-- CMAKE OPTIONS...]
#   --prefix DIR     where to install (default ~/.local)
#   --build-dir DIR  the build tree to install from (default build-install/ of
#                    the repository: configured without tests and benchmarks,
#                    and the dependencies installed first, when it does not
#                    exist yet); the program is built in it when out of date
#   --uninstall      remove what an install put into the prefix (the user's
#                    boards in the data folder stay)
#   CMAKE OPTIONS    passed to cmake when it configures the build tree
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

app_id=com.tavrello.app
prefix="$HOME/.local"
build="$root/build-install"
uninstall=no
cmake_options=()
while (($#)); do
    case "$1" in
    --prefix) prefix=${2:?--prefix needs a folder}; shift 2 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift 2 ;;
    --uninstall) uninstall=yes; shift ;;
    --) shift; cmake_options=("$@"); break ;;
    *) echo "install.sh: unknown option $1 (see the head of this script)" >&2; exit 2 ;;
    esac
done
prefix=$(realpath -m "$prefix")

# The desktop's caches of desktop entries and icons, refreshed where this
# machine has the tools; the install does not depend on them.
refresh_caches() {
    local icons="$prefix/share/icons/hicolor"
    if command -v update-desktop-database >/dev/null && [ -d "$prefix/share/applications" ]; then
        update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
    fi
    if command -v gtk-update-icon-cache >/dev/null; then
        # A theme folder without an index has a cache only when one was made before.
        if [ -f "$icons/index.theme" ]; then
            gtk-update-icon-cache -q -f "$icons" 2>/dev/null || true
        elif [ -f "$icons/icon-theme.cache" ]; then
            gtk-update-icon-cache -q -f -t "$icons" 2>/dev/null || true
        fi
    fi
}

if [ "$uninstall" = yes ]; then
    # Every installed version (the updater adds versions beside the first).
    rm -rf "$prefix/lib/tavrello"
    # The command only when it is this program's link.
    if [ -L "$prefix/bin/tavrello" ] && [ "$(readlink "$prefix/bin/tavrello")" = ../lib/tavrello/current/tavrello ]; then
        rm -f "$prefix/bin/tavrello"
    fi
    rm -f "$prefix/share/applications/$app_id.desktop" "$prefix/share/metainfo/$app_id.metainfo.xml"
    rm -f "$prefix"/share/icons/hicolor/*/apps/"$app_id".png "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg"
    refresh_caches
    echo "Tavrello is removed from $prefix."
    exit 0
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    bash "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DTAVRELLO_TESTS=OFF -DTAVRELLO_BENCH=OFF \
        "${cmake_options[@]}" >/dev/null
elif ((${#cmake_options[@]})); then
    cmake "$build" "${cmake_options[@]}" >/dev/null
fi
cmake --build "$build" --target tavrello
cmake --install "$build" --prefix "$prefix" --strip
refresh_caches
echo "Tavrello is installed in $prefix: start it from the desktop's application list or as $prefix/bin/tavrello."
