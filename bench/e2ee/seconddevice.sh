#!/bin/sh
# A second device's first sync of small files in an encrypted folder beside the same files in a
# plain folder, by the client's engine against the loopback test server, at several counts of
# files: the encrypted folder must download at least half as fast as the plain one, and its time
# per file must not grow with the folder. For each count a fresh server and a first device,
# which fills both folders and syncs them up (unmeasured); then fresh devices of the same user
# sync for the first time, one leaving the encrypted folder out, one leaving the plain folder
# out, the plain one first, as many times as asked. Every file a device downloaded must equal
# the one the first device wrote, and nothing else may be in its folder, before figures are
# printed.
# Usage: seconddevice.sh [counts] (default "1000 3000 10000"); BUILD_DIR chooses the release
# tree (see ../build.sh), SIZE the bytes of a file, REPETITIONS the devices of each kind a count
# (default 3; the figures are their medians).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
server=$(sh "$here/../build.sh" parvell-testserver)
counts=${1:-1000 3000 10000}
size=${SIZE:-4096}
repetitions=${REPETITIONS:-3}

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"
mkdir -m 700 "$work/keys"

# A new device's first sync of everything but folder $1, whose other folder must then hold the
# files of $work/small and nothing else; appends its seconds and requests to $work/$2.
first_sync() {
    rm -rf "$work/device" "$work/device.db"
    mkdir -p "$work/device"
    r0=$(requests)
    # shellcheck disable=SC2086 # $conn is meant to split
    "$folders_bin" sync $conn --folder "$work/device" --journal "$work/device.db" --leave-out "$1" \
        >"$work/device.out" 2>&1 || fail "the second device's sync: $(cat "$work/device.out")"
    sent=$(($(requests) - r0))
    [ "$(value completed "$work/device.out")" -ge "$files" ] || fail "the second device's sync: too few items"
    [ ! -e "$work/device/$1" ] || [ -z "$(ls -A "$work/device/$1")" ] || fail "$1 was not left out"
    other=plain
    [ "$1" = plain ] && other=enc
    diff -r "$work/small" "$work/device/$other" >"$work/diff.out" 2>&1 ||
        fail "the second device's $other differs: $(head -n 5 "$work/diff.out")"
    echo "$(value seconds "$work/device.out") $sent" >>"$work/$2"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

: >"$work/results"
for files in $counts; do
    rm -rf "$work/small"
    "$folders_bin" make-files --folder "$work/small" --files "$files" --size "$size" || fail "cannot write the files"
    sync_both "$work/small"
    : >"$work/plain.times"
    : >"$work/enc.times"
    for _ in $(seq 1 "$repetitions"); do
        first_sync enc plain.times
        first_sync plain enc.times
    done
    stop_server
    plain_s=$(cut -d' ' -f1 "$work/plain.times" | median)
    enc_s=$(cut -d' ' -f1 "$work/enc.times" | median)
    plain_r=$(cut -d' ' -f2 "$work/plain.times" | median)
    enc_r=$(cut -d' ' -f2 "$work/enc.times" | median)
    echo "$files $plain_s $plain_r $enc_s $enc_r" >>"$work/results"
done

echo "a second device's first sync, median of $repetitions"
printf '%-22s %10s %10s %7s %12s %12s %12s %12s\n' "$size-byte files" "plain/s" "enc/s" ratio "plain ms/f" "enc ms/f" \
    "plain req/f" "enc req/f"
awk '{
    plain = $1 / $2; enc = $1 / $4
    printf "%-22s %10.1f %10.1f %7.2f %12.2f %12.2f %12.2f %12.2f\n", $1 " files", plain, enc, enc / plain, \
        1000 * $2 / $1, 1000 * $4 / $1, $3 / $1, $5 / $1
}' "$work/results"
awk '{ ratio = $2 / $4; if (NR == 1 || ratio < lowest) lowest = ratio }
    END { printf "lowest ratio of encrypted to plain speed: %.2f (goal: at least 0.5)\n", lowest }' "$work/results"
first=$(head -n 1 "$work/results")
last=$(tail -n 1 "$work/results")
echo "$first $last" | awk '{
    printf "encrypted time per file at %d files over that at %d: %.2f (goal: at most 1.2)\n", $6, $1, \
        ($9 / $6) / ($4 / $1)
}'
