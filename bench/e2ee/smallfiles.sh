#!/bin/sh
# The initial sync of small files into an encrypted folder beside the same into a plain folder,
# by the client's engine against the loopback test server, at several counts of files: the
# encrypted folder's time per file must not grow with the folder, nor its peak memory much more
# than the plain folder's. Every file is read back from
# the server and must equal the local one (decrypted through the folder's metadata, by OpenSSL
# directly, for the encrypted folder) before figures are printed. Each count gets a fresh server
# and sync root; the plain folder syncs first.
# Usage: smallfiles.sh [counts] (default "300 1000 3000"); BUILD_DIR chooses the release tree
# (see ../build.sh), SIZE the bytes of a file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
server=$(sh "$here/../build.sh" parvell-testserver)
counts=${1:-300 1000 3000}
size=${SIZE:-4096}

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"
mkdir -m 700 "$work/keys"

: >"$work/results"
for files in $counts; do
    rm -rf "$work/small"
    "$folders_bin" make-files --folder "$work/small" --files "$files" --size "$size" || fail "cannot write the files"
    sync_both "$work/small"
    stop_server
    echo "$files $plain_s $plain_r $enc_s $enc_r $plain_kib $enc_kib" >>"$work/results"
done

printf '%-22s %10s %10s %7s %14s %14s %12s %12s\n' "$size-byte files" "plain/s" "enc/s" ratio "enc ms/file" \
    "enc requests" "plain MiB" "enc MiB"
awk '{
    plain = $1 / $2; enc = $1 / $4
    printf "%-22s %10.1f %10.1f %7.2f %14.2f %14.2f %12.1f %12.1f\n", $1 " files", plain, enc, enc / plain, \
        1000 * $4 / $1, $5 / $1, $6 / 1024, $7 / 1024
}' "$work/results"
first=$(head -n 1 "$work/results")
last=$(tail -n 1 "$work/results")
echo "$first $last" | awk '{
    growth = ($11 / $8) / ($4 / $1)
    printf "encrypted time per file at %d files over that at %d: %.2f (goal: at most 1.2)\n", $8, $1, growth
    printf "peak memory from %d to %d files: plain %+.1f MiB, encrypted %+.1f MiB\n", $1, $8, ($13 - $6) / 1024, \
        ($14 - $7) / 1024
}'
