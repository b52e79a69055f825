#!/bin/sh
# Measures the loopback test server with curl beside rclone serving the same files over
# WebDAV in the same run: small GETs per second over 6 connections, and MB/s of a 1 GiB GET
# and PUT. Every answer timed must be a 2xx one: the run fails otherwise, since a fast error
# is no speed. Usage: run.sh [path of parvell-testserver]; without it the server is built first.
# BENCH_REQUESTS sets the small GETs, TRANSFER_SIZE the large file's bytes (default 1 GiB).
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
server=${1:-}
if [ -z "$server" ]; then
    build=${PARVELL_BUILD_DIR:-$src/build/bench}
    cmake -S "$src" -B "$build" -G Ninja >/dev/null
    ninja -C "$build" ${BENCH_JOBS:+-j"$BENCH_JOBS"} parvell-testserver >/dev/null
    server=$build/bin/parvell-testserver
fi
for tool in curl rclone; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

requests=${BENCH_REQUESTS:-20000}
big=${TRANSFER_SIZE:-1073741824}
big_label=$(echo "$big" | awk '{ if ($1 == 1073741824) print "1 GiB"; else printf "%.0f MiB\n", $1 / 1048576 }')
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/data" "$work/rclone"
head -c 100 /dev/urandom >"$work/data/small.bin"
head -c "$big" /dev/urandom >"$work/data/big.bin"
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

# Notes in $work/failures the answers listed in file $2 (one status code a line, $3 expected)
# that are not 2xx, or missing, under the name $1.
check_codes() {
    got=$(wc -l <"$2")
    bad=$(grep -cv '^2[0-9][0-9]$' "$2" || true)
    if [ "$bad" -gt 0 ] || [ "$got" -ne "$3" ]; then
        codes=$(grep -v '^2[0-9][0-9]$' "$2" | sort | uniq -c | awk '{ printf "%s%s x %s", (NR > 1 ? ", " : ""), $1, $2 }')
        echo "$1: $bad of $got answers not 2xx [$codes], $(($3 - got)) missing" >>"$work/failures"
    fi
}

# Each takes the server's name and base URL.
small_gets() {
    i=0
    : >"$work/urls"
    while [ $i -lt "$requests" ]; do
        printf 'url = "%ssmall.bin"\noutput = "/dev/null"\n' "$2" >>"$work/urls"
        i=$((i + 1))
    done
    start=$(now)
    timeout 120 curl -s --no-progress-meter -u alice:secret -Z --parallel-max 6 -K "$work/urls" \
        -w '%{http_code}\n' >"$work/codes" || true
    end=$(now)
    check_codes "$1, small GETs" "$work/codes" "$requests"
    echo "$requests $start $end" | awk '{ printf "%.0f", $1 / ($3 - $2) }'
}

# One timed transfer: curl's arguments follow the name; prints MB/s.
big_transfer() {
    name=$1
    shift
    timeout 120 curl -s -u alice:secret -o /dev/null -w '%{http_code} %{speed_download} %{speed_upload}\n' "$@" \
        >"$work/transfer" || true
    cut -d' ' -f1 "$work/transfer" >"$work/codes"
    check_codes "$name" "$work/codes" 1
    awk '{ printf "%.0f", ($2 > $3 ? $2 : $3) / 1e6 }' "$work/transfer"
}

big_get() { big_transfer "$1, $big_label GET" "$2big.bin"; }
big_put() { big_transfer "$1, $big_label PUT" -T "$work/data/big.bin" "$2upload.bin"; }

: >"$work/failures"
printf '%-28s %18s %10s\n' "" "parvell-testserver" "rclone"
printf '%-28s %18s %10s\n' "small GETs/s, 6 connections" "$(small_gets ours "$ours")" "$(small_gets rclone "$theirs")"
printf '%-28s %18s %10s\n' "$big_label GET, MB/s" "$(big_get ours "$ours")" "$(big_get rclone "$theirs")"
printf '%-28s %18s %10s\n' "$big_label PUT, MB/s" "$(big_put ours "$ours")" "$(big_put rclone "$theirs")"
if [ -s "$work/failures" ]; then
    echo "The run does not count; answers that were not 2xx:" >&2
    cat "$work/failures" >&2
    exit 1
fi
