#!/bin/sh
# A folder's metadata holding as many subfolders as files, read, verified and decrypted, beside
# the bare JSON parse of the same document in clear, at several counts. The read's time per
# entry must not grow with the entries. Every entry read is checked against what was written
# (one folder written under a file's server name must leave the file alone) before figures are
# printed. The keys are signed by the loopback test server; the documents are written and read
# in the benchmark's process.
# Usage: metadatafolders.sh [counts] (default "1000 10000": files, and as many folders);
# BUILD_DIR chooses the release tree (see ../build.sh), REPETITIONS the reads of each count
# (median).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
server=$(sh "$here/../build.sh" parvell-testserver)
counts=${1:-1000 10000}
repetitions=${REPETITIONS:-5}

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"

make_keys

: >"$work/results"
for count in $counts; do
    # shellcheck disable=SC2086
    "$folders_bin" metadata $conn --entries "$count" --folders "$count" --repetitions "$repetitions" \
        >"$work/metadata.out" || fail "metadata: $(cat "$work/metadata.out")"
    echo "$count $(value metadata_ms "$work/metadata.out") $(value bare_ms "$work/metadata.out")" >>"$work/results"
done

echo "metadata of N files and N folders; ms (median of $repetitions)"
printf '%-10s %14s %18s %8s %16s\n' N "read" "bare parse, clear" ratio "read us/entry"
awk '{ printf "%-10s %14.1f %18.1f %8.2f %16.2f\n", $1, $2, $3, $3 / $2, 1000 * $2 / (2 * $1) }' "$work/results"
first=$(head -n 1 "$work/results")
last=$(tail -n 1 "$work/results")
echo "$first $last" | awk '{
    printf "read time per entry at %d over that at %d: %.2f (goal: linear, about 1; quadratic would be %.0f)\n", \
        $4, $1, ($5 / $4) / ($2 / $1), $4 / $1
}'
