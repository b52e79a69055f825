#!/bin/sh
# Renders every window and dialog of the program into PNG files in FOLDER (default: the build
# tree's "screenshots"), against the bundled test server with a sample account, on a virtual X
# server with a window manager. With --docs it then refreshes the README's pictures in docs/.
#
# PARVELL_BUILD_DIR chooses the build tree; with PARVELL_SKIP_BUILD=1 its binaries are used as
# they are, nothing is installed or built.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build="${PARVELL_BUILD_DIR:-$src/build}"
docs=0
if [ "${1:-}" = --docs ]; then
    docs=1
    shift
fi
folder="${1:-$build/screenshots}"
if [ "${PARVELL_SKIP_BUILD:-}" != 1 ]; then
    sh "$src/tools/install-deps.sh"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELL_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" -j "$(nproc)" --target parvell-screenshots testwizardwindow
fi

# A home of its own: the sample account must not touch the user's settings or keychain.
home=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT INT TERM
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"

exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
server_pid=$!
exec 3>&-
i=0
while [ ! -s "$home/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$home/display" ]; then
    echo "Xvfb did not start" >&2
    exit 1
fi
display=":$(cat "$home/display")"

# In a session of its own on the virtual X server, with a window manager.
in_session() {
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    dbus-run-session -- sh -c 'openbox >/dev/null 2>&1 & exec "$@"' sh "$@"
}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
in_session "$build/bin/parvell-screenshots" "$folder"
# The account wizard's pages and dialogs, each in the state its window test brings it to.
if ! in_session env PARVELL_SCREENSHOT_DIR="$folder" PARVELL_TEST_SOURCE_DIR="$src/test/gui" \
    "$build/bin/testwizardwindow" >"$home/wizard.log" 2>&1; then
    cat "$home/wizard.log" >&2
    exit 1
fi
ls "$folder"/wizard-*.png

if [ "$docs" -eq 1 ]; then
    mkdir -p "$src/docs"
    for name in activities search share-dialog file-details tray-menu tray-account-menu settings-account wizard-server; do
        cp "$folder/$name.png" "$src/docs/$name.png"
    done
fi
echo "Pictures in $folder"
