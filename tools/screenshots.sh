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

# The session bus starts nothing the machine has installed (a notification daemon would take
# the sample's notifications): the pictures do not depend on the machine.
cat >"$home/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$home/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# In a session of its own on the virtual X server, with a window manager.
in_session() {
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    dbus-run-session --config-file="$home/bus.conf" -- sh -c 'openbox >/dev/null 2>&1 & exec "$@"' sh "$@"
}
# Runs a step in the session with its output in LOG. On failure it shows the end of the
# log, the failed checks wherever they stand in it, and then says how the step ended, so that
# the reason is the last line.
step() {
    name=$1
    log=$2
    shift 2
    status=0
    in_session "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && return 0
    tail -n 60 "$log" >&2
    grep -h -A1 -e '^FAIL!' -e '^QFATAL' -e '^Received signal' "$log" | cut -c1-300 | head -n 20 >&2 || true
    if [ "$status" -gt 128 ]; then
        echo "$name died by signal $((status - 128)) ($(kill -l $((status - 128))))" >&2
    else
        echo "$name failed with exit code $status" >&2
    fi
    exit 1
}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
step parvell-screenshots "$home/screenshots.log" "$build/bin/parvell-screenshots" "$folder"
# The account wizard's pages and dialogs, each in the state its window test brings it to.
step testwizardwindow "$home/wizard.log" env PARVELL_SCREENSHOT_DIR="$folder" \
    PARVELL_TEST_SOURCE_DIR="$src/test/gui" "$build/bin/testwizardwindow"
ls "$folder"/*.png

if [ "$docs" -eq 1 ]; then
    mkdir -p "$src/docs"
    for name in activities search share-dialog file-details tray-menu tray-account-menu settings-account wizard-server; do
        cp "$folder/$name.png" "$src/docs/$name.png"
    done
fi
echo "Pictures in $folder"
