#!/bin/sh
# What recording an encrypted folder's named entries costs: the first upload of small files into
# an encrypted folder, then syncs that each write one new file into it (each reads the folder's
# document in discovery and again under the lock), by this tree's engine beside a reference
# tree's, at several counts of files. Both run in this one run, on a fresh server and sync root
# each, the reference first; every file is read back from the server and must equal the local
# one before figures are printed. Shows the sync's time (median of the new-file syncs), its peak
# memory and the journal's size after the last sync.
# Usage: namedrecord.sh [counts] (default "1000 10000"); BUILD_DIR chooses this release tree,
# BASE_DIR the reference's (a release tree of the commit to compare with, built by ../build.sh
# from that commit's source with BUILD_DIR set to it); SIZE the bytes of a file, REPETITIONS the
# new-file syncs.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
[ -n "${BASE_DIR:-}" ] || { echo "BASE_DIR names no reference tree"; exit 1; }
own_folders=$(sh "$here/../build.sh" benche2eefolder)
own_server=$(sh "$here/../build.sh" parvell-testserver)
base_folders=$BASE_DIR/bin/benche2eefolder
base_server=$BASE_DIR/bin/parvell-testserver
[ -x "$base_folders" ] && [ -x "$base_server" ] || { echo "BASE_DIR holds no benche2eefolder or test server"; exit 1; }
counts=${1:-1000 10000}
size=${SIZE:-4096}
repetitions=${REPETITIONS:-5}
folders_bin=$own_folders
server=$own_server

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"
mkdir -m 700 "$work/keys"

journal_bytes() { cat "$journal" "$journal-wal" 2>/dev/null | wc -c; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One side at $1 files: the first upload, then the new-file syncs; appends a line to results.
run_side() {
    side=$1
    files=$2
    prepare
    sync_into "$work/small" enc
    first_s=$seconds
    first_kib=$peak_kib
    : >"$work/times"
    : >"$work/peaks"
    for r in $(seq 1 "$repetitions"); do
        head -c "$size" /dev/urandom >"$root/enc/new-$r.bin"
        # Written a while ago: a file changed in the last seconds may still be written to.
        touch -d "@$(($(date +%s) - 60))" "$root/enc/new-$r.bin"
        # shellcheck disable=SC2086
        "$folders_bin" sync $conn --folder "$root" --journal "$journal" >"$work/new.out" 2>&1 ||
            fail "the sync of a new file: $(cat "$work/new.out")"
        [ "$(value completed "$work/new.out")" -ge 1 ] || fail "the sync of a new file completed nothing"
        value seconds "$work/new.out" >>"$work/times"
        value maxrss_kib "$work/new.out" >>"$work/peaks"
    done
    check enc --encrypted
    stop_server
    echo "$side $files $first_s $first_kib $(median <"$work/times") $(median <"$work/peaks") $(journal_bytes)" \
        >>"$work/results"
}

: >"$work/results"
for files in $counts; do
    rm -rf "$work/small"
    "$own_folders" make-files --folder "$work/small" --files "$files" --size "$size" || fail "cannot write the files"
    folders_bin=$base_folders
    server=$base_server
    run_side reference "$files"
    folders_bin=$own_folders
    server=$own_server
    run_side this "$files"
done

printf '%-12s %-10s %12s %12s %14s %12s %14s\n' files tree "upload/s" "upload MiB" "new file/s" "new MiB" \
    "journal KiB"
awk '{
    printf "%-12s %-10s %12.2f %12.1f %14.3f %12.1f %14.1f\n", $2, $1, $3, $4 / 1024, $5, $6 / 1024, $7 / 1024
    if ($1 == "reference") { f = $3; m = $4; n = $5; p = $6; j = $7 }
    else printf "%-12s %-10s %12.2f %12.2f %14.2f %12.2f %14.2f\n", $2, "ratio", $3 / f, $4 / m, $5 / n, $6 / p, $7 / j
}' "$work/results"
