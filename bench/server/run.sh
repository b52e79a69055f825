#!/bin/sh
# Measures the loopback test server with curl beside rclone serving the same files over
# WebDAV in the same run: small GETs per second over 6 connections, and MB/s of a 1 GiB GET
# and PUT. Usage: run.sh [path of parvell-testserver]; without it the server is built first.
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
server=${1:-}
if [ -z "$server" ]; then
    build=${PARVELL_BUILD_DIR:-$src/build/bench}
    cmake -S "$src" -B "$build" -G Ninja >/dev/null
    ninja -C "$build" parvell-testserver >/dev/null
    server=$build/bin/parvell-testserver
fi
for tool in curl rclone; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

requests=${BENCH_REQUESTS:-20000}
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/data" "$work/rclone"
head -c 100 /dev/urandom >"$work/data/small.bin"
head -c 1073741824 /dev/urandom >"$work/data/big.bin"
cp "$work/data/small.bin" "$work/data/big.bin" "$work/rclone/"

"$server" --folder "$work/data" --no-log >"$work/ours.log" 2>&1 &
pids="$pids $!"
port=$((20000 + $$ % 20000))
rclone serve webdav "$work/rclone" --addr "127.0.0.1:$port" --user alice --pass secret >"$work/rclone.log" 2>&1 &
pids="$pids $!"

ours=""
for _ in $(seq 1 100); do
    ours=$(sed -n 's/^WebDAV //p' "$work/ours.log")
    [ -n "$ours" ] && curl -sf -u alice:secret -o /dev/null "http://127.0.0.1:$port/small.bin" && break
    sleep 0.1
done
theirs="http://127.0.0.1:$port/"
[ -n "$ours" ] || { echo "the test server did not start"; cat "$work/ours.log"; exit 1; }

now() { date +%s.%N; }

small_gets() {
    i=0
    : >"$work/urls"
    while [ $i -lt "$requests" ]; do
        printf 'url = "%ssmall.bin"\noutput = "/dev/null"\n' "$1" >>"$work/urls"
        i=$((i + 1))
    done
    start=$(now)
    timeout 120 curl -s --no-progress-meter -u alice:secret -Z --parallel-max 6 -K "$work/urls"
    end=$(now)
    echo "$requests $start $end" | awk '{ printf "%.0f", $1 / ($3 - $2) }'
}

big_get() {
    timeout 120 curl -s -u alice:secret -o /dev/null -w '%{speed_download}' "$1big.bin" | awk '{ printf "%.0f", $1 / 1e6 }'
}

big_put() {
    timeout 120 curl -s -u alice:secret -T "$work/data/big.bin" -o /dev/null -w '%{speed_upload}' "$1upload.bin" \
        | awk '{ printf "%.0f", $1 / 1e6 }'
}

printf '%-28s %18s %10s\n' "" "parvell-testserver" "rclone"
printf '%-28s %18s %10s\n' "small GETs/s, 6 connections" "$(small_gets "$ours")" "$(small_gets "$theirs")"
printf '%-28s %18s %10s\n' "1 GiB GET, MB/s" "$(big_get "$ours")" "$(big_get "$theirs")"
printf '%-28s %18s %10s\n' "1 GiB PUT, MB/s" "$(big_put "$ours")" "$(big_put "$theirs")"
