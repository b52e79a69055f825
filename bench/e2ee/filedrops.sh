#!/bin/sh
# Files of one name dropped into an encrypted folder: the folder's document read with the drops
# and their merge into its items, beside the same document read without drops, at several
# counts of drops, each with the longest time the event loop did not run meanwhile (the
# program froze that long). The merge's time per drop must not grow with the drops. Every
# merged entry is checked (its name the next free copy, its key the one it was dropped with)
# before figures are printed. The keys are signed by the loopback test server; the documents are written and
# read in the benchmark's process.
# Usage: filedrops.sh [counts] (default "1000 10000"); BUILD_DIR chooses the release tree (see
# ../build.sh), ENTRIES the items of the document, REPETITIONS the runs of each count (median).
# BASELINE names a commit (main, say) whose release build, in BASELINE_BUILD_DIR (default
# build/bench-baseline), is measured in the same run: its read gap is printed beside.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
baseline_bin=""
if [ -n "${BASELINE:-}" ]; then
    baseline_dir=${BASELINE_BUILD_DIR:-$here/../../build/bench-baseline}
    rm -rf "$baseline_dir/source"
    mkdir -p "$baseline_dir/source"
    git -C "$here/../.." archive "$BASELINE" | tar -x -C "$baseline_dir/source"
    baseline_bin=$(BUILD_DIR="$baseline_dir/build" sh "$baseline_dir/source/bench/build.sh" benche2eefolder)
fi
server=$(sh "$here/../build.sh" parvell-testserver)
counts=${1:-1000 10000}
entries=${ENTRIES:-1000}
repetitions=${REPETITIONS:-3}

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"

make_keys

: >"$work/results"
for drops in $counts; do
    # shellcheck disable=SC2086
    "$folders_bin" filedrops $conn --entries "$entries" --drops "$drops" --repetitions "$repetitions" \
        >"$work/drops.out" || fail "file drops: $(cat "$work/drops.out")"
    baseline_gap=-
    if [ -n "$baseline_bin" ]; then
        # shellcheck disable=SC2086
        "$baseline_bin" filedrops $conn --entries "$entries" --drops "$drops" --repetitions "$repetitions" \
            >"$work/baseline.out" || fail "file drops, baseline: $(cat "$work/baseline.out")"
        baseline_gap=$(value drop_read_gap_ms "$work/baseline.out")
    fi
    echo "$drops $(value plain_read_ms "$work/drops.out") $(value drop_read_ms "$work/drops.out") \
$(value merge_ms "$work/drops.out") $(value drop_read_gap_ms "$work/drops.out") \
$(value merge_gap_ms "$work/drops.out") $baseline_gap" >>"$work/results"
done

echo "document of $entries items, one of them report.pdf; drops all named report.pdf; ms (median of $repetitions)"
echo "gap: the longest time the event loop did not run (goal: small, not growing with the drops)"
printf '%-8s %15s %16s %10s %14s %10s %10s %14s\n' drops "read, no drops" "read with drops" "read gap" \
    "baseline gap" merge "merge gap" "merge us/drop"
awk '{ printf "%-8s %15.1f %16.1f %10.1f %14s %10.1f %10.1f %14.2f\n", $1, $2, $3, $5, $7, $4, $6, 1000 * $4 / $1 }' \
    "$work/results"
[ -z "$baseline_bin" ] || echo "baseline gap: the read gap of a release build of $BASELINE, in this run"
first=$(head -n 1 "$work/results")
last=$(tail -n 1 "$work/results")
echo "$first $last" | awk '{
    printf "merge time per drop at %d drops over that at %d: %.2f (goal: linear, about 1; cubic would be %.0f)\n", \
        $8, $1, ($11 / $8) / ($4 / $1), ($8 / $1) * ($8 / $1)
}'
