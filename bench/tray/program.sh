#!/bin/sh
# The resident size of the real program around a sync of N small files (default 10 000) from the
# test server on loopback: when the program has started, once every file is here, after a
# minute idle, and of the program started again on the synced folder (the idle figure). Runs
# tools/run.sh with its sample account in a folder of its own, offscreen, in a private D-Bus
# session with gnome-keyring. BUILD_DIR chooses the tree that holds bin/parvell and
# bin/parvell-testserver (default build/).
# Usage: program.sh [N]
set -eu
N=${1:-10000}
src=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$src/build}
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT INT TERM
export HOME="$w/home" XDG_CONFIG_HOME="$w/config" XDG_DATA_HOME="$w/data" XDG_CACHE_HOME="$w/cache"
# A runtime folder of its own: the instance lock there keeps another program on this machine from
# taking this one's place.
export XDG_RUNTIME_DIR="$w/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/Parvell-trial/server" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
python3 - "$XDG_DATA_HOME/Parvell-trial/server" "$N" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "dir%d" % (i // 1000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file-%d.txt" % i), "w") as f:
        f.write("x")
PY
export w N src BUILD_DIR
dbus-run-session -- sh -c '
    printf %s bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    export QT_QPA_PLATFORM=offscreen PARVELL_SKIP_BUILD=1 PARVELL_BUILD_DIR="$BUILD_DIR"
    rss() { awk "{print \$2 * 4}" /proc/$1/statm; }
    count() { find "$HOME/Parvell" -type f -name "file-*" 2>/dev/null | wc -l; }
    # The program run.sh starts last, not the account set-up before it.
    program() {
        p=""
        for _ in $(seq 600); do
            for c in $(pgrep -P $runpid); do
                tr "\0" " " </proc/$c/cmdline 2>/dev/null | grep -q -- --background && p=$c
            done
            [ -n "$p" ] && return
            sleep 0.2
        done
        echo "The program did not start: $(cat "$w/run.log")" >&2
        exit 1
    }
    sh "$src/tools/run.sh" --background >"$w/run.log" 2>&1 &
    runpid=$!
    program
    echo "started: $(rss $p) KiB"
    t=0
    while [ "$(count)" -lt $N ] && [ $t -lt 900 ]; do sleep 1; t=$((t + 1)); done
    [ "$(count)" -eq $N ] || { echo "The run does not count: $(count) files of $N" >&2; kill $p; exit 1; }
    sleep 3
    echo "synced ($N files in about $t s): $(rss $p) KiB"
    sleep 60
    after=$(rss $p)
    echo "after a minute idle: $after KiB"
    kill $p
    wait $runpid 2>/dev/null || true
    sh "$src/tools/run.sh" --background >"$w/run.log" 2>&1 &
    runpid=$!
    program
    sleep 40
    idle=$(rss $p)
    echo "started again, 40 s idle: $idle KiB"
    echo "kept per synced file: $(( (after - idle) * 1024 / N )) bytes (goal <= 500)"
    kill $p
    wait $runpid 2>/dev/null || true
'
