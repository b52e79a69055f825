#!/bin/sh
# Installs what is missing, builds and starts the program.
#
# Without a configured account it first starts the bundled test server on loopback with a small
# sample tree (kept in $XDG_DATA_HOME/Parvell-trial/server) and sets up an account with one sync
# folder (~/Parvell) on it, so that a folder syncs at once; later starts bring that server up
# again. With an account of one's own the program starts as it is. With PARVELL_NO_SAMPLE_ACCOUNT=1
# no sample account is made: a program without an account opens the account wizard.
#
# PARVELL_BUILD_DIR chooses the build tree; with PARVELL_SKIP_BUILD=1 its binaries are used as
# they are, nothing is installed or built (for a test running inside that tree).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build="${PARVELL_BUILD_DIR:-$src/build}"
if [ "${PARVELL_SKIP_BUILD:-}" != 1 ]; then
    sh "$src/tools/install-deps.sh"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)"
fi
if [ ! -x "$build/bin/parvell" ]; then
    echo "The desktop program was not built: see the build output above." >&2
    exit 1
fi

config_dir="${XDG_CONFIG_HOME:-$HOME/.config}/Parvell"
config="$config_dir/Parvell.cfg"
# The build tree has no system exclude list; the user's list starts as a copy of it.
if [ ! -e "$config_dir/sync-exclude.lst" ]; then
    mkdir -p "$config_dir"
    cp "$src/src/gui/folders/sync-exclude.lst" "$config_dir/sync-exclude.lst"
fi
trial="${XDG_DATA_HOME:-$HOME/.local/share}/Parvell-trial"
server_pid=

has_account() {
    # Account entries are stored as "<n>\url=..." below [Accounts].
    [ -f "$config" ] && grep -q '^[0-9][0-9]*\\url=' "$config"
}

start_trial_server() {
    mkdir -p "$trial/server"
    chmod 700 "$trial"
    if [ ! -s "$trial/password" ]; then
        (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$trial/password")
    fi
    port=$(cat "$trial/port" 2>/dev/null || echo 0)
    if [ "$port" != 0 ] && curl -sf "http://127.0.0.1:$port/status.php" >/dev/null 2>&1; then
        url="http://127.0.0.1:$port" # still served by an earlier start
        return
    fi
    rm -f "$trial/server.out"
    # Nothing reads its request log: without it the server does not grow for as long as it runs.
    "$build/bin/parvell-testserver" --folder "$trial/server" --persist --port "$port" --user trial \
        --password-file "$trial/password" --no-log >"$trial/server.out" 2>"$trial/server.log" &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        grep -q '^Serving ' "$trial/server.out" 2>/dev/null && break
        sleep 0.1
    done
    url=$(sed -n 's/^Serving //p' "$trial/server.out")
    if [ -z "$url" ]; then
        echo "The trial server did not start: see $trial/server.log" >&2
        exit 1
    fi
    echo "${url##*:}" >"$trial/port"
}

if ! has_account && [ "${PARVELL_NO_SAMPLE_ACCOUNT:-}" != 1 ]; then
    if [ ! -d "$trial/server" ]; then
        mkdir -p "$trial/server/Documents" "$trial/server/Photos"
        printf 'Welcome to Parvell.\nThis folder is kept in sync with a test server on this computer.\n' \
            >"$trial/server/Welcome.txt"
        printf 'Edit me on either side.\n' >"$trial/server/Documents/notes.txt"
    fi
    start_trial_server
    "$build/bin/parvell" --serverurl "$url" --userid trial --localdirpath "$HOME/Parvell" \
        --apppasswordfile - <"$trial/password"
elif [ -f "$trial/port" ] && grep -q "127.0.0.1:$(cat "$trial/port")" "$config"; then
    start_trial_server
fi
"$build/bin/parvell" "$@"
