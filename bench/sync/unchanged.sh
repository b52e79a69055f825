#!/bin/sh
# The engine's sync when nothing changed, on a tree of 100 000 files, and its first run on a
# journal of a release that kept no birth times (the same journal without the birth-time
# columns), of this build beside another one (BENCHSYNC_BEFORE: a benchsync built before a change)
# in alternating pairs against the same loopback test server, so that both see the same load.
# Prints the median of the engine's own seconds and of its CPU seconds (user and system) for each,
# with the ratios. Each run must propagate nothing (the first run on the older journal: nothing
# but what the build propagates for it, printed); this build must leave every folder's birth time
# in the journal where the file system gives them (the other may be one that keeps none).
# Usage: unchanged.sh; BENCHSYNC_BEFORE (required), PAIRS (default 3), RUNS (default "same older",
# "same" alone skips the runs on the older journal), BIG_FOLDERS (default 10000, 10 files a
# folder); BUILD_DIR chooses the release tree of this build (see ../build.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
client=$(sh "$here/../build.sh" benchsync)
server=$(sh "$here/../build.sh" parvell-testserver)
before=${BENCHSYNC_BEFORE:?a benchsync built before the change}
for tool in curl sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
pairs=${PAIRS:-3}
runs=${RUNS:-same older}
big_folders=${BIG_FOLDERS:-10000}

. "$here/../testserver.sh"
use_work_folder

"$client" make-tree --folder "$work/big" --folders "$big_folders" --files 10 --size 64 ||
    fail "cannot write the tree"
start_test_server --folder "$work/big"
curl -sf -u alice:secret -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
    "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"

# Runs build $1 on the tree with journal $2; output in $3. Sets seconds, cpu and completed.
sync_with() {
    /usr/bin/time -f '%U %S' -o "$3.cpu" "$1" sync --url "$base" --capabilities "$work/capabilities.json" \
        --folder "$work/tree" --journal "$2" >"$3" 2>&1 || fail "$1 failed: $(tail -n 5 "$3")"
    seconds=$(sed -n 's/^seconds //p' "$3")
    cpu=$(tail -n 1 "$3.cpu" | awk '{ printf "%.3f", $1 + $2 }')
    completed=$(sed -n 's/^completed //p' "$3")
}
sql() { sqlite3 "$1" "$2" || fail "sqlite3 on $1: $2"; }
# The parent index needs the journal's own SQL function; the journal creates it again.
drop_columns() {
    cp "$1" "$2"
    sql "$2" "DROP INDEX IF EXISTS metadata_parent; $3"
}
# Every folder's row holds a birth time, where the file system gives them.
check_birth_times() {
    [ "$(stat -c %W "$work/tree")" = 0 ] && return 0
    missing=$(sql "$1" "SELECT count(*) FROM metadata WHERE type = 2 AND birthtime = 0")
    [ "$missing" -eq 0 ] || fail "$2: $missing folders without a birth time"
}

mkdir -p "$work/tree"
sync_with "$client" "$work/this.db" "$work/first"
[ "$(find "$work/tree" -type f | wc -l)" -eq $((big_folders * 10)) ] || fail "the first sync is incomplete"
sql "$work/this.db" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
# The other build's own journal, and one of the release before birth times were kept.
drop_columns "$work/this.db" "$work/before.db" "ALTER TABLE metadata DROP COLUMN birthtimeInode;"
drop_columns "$work/this.db" "$work/older.db" \
    "ALTER TABLE metadata DROP COLUMN birthtimeInode; ALTER TABLE metadata DROP COLUMN birthtime;"
sync_with "$before" "$work/before.db" "$work/warm"

results="$work/results"
: >"$results"
for i in $(seq 1 "$pairs"); do
    for build in before this; do
        binary=$client
        [ "$build" = before ] && binary=$before
        sync_with "$binary" "$work/$build.db" "$work/same-$build-$i"
        [ "$completed" -eq 0 ] || fail "$build, nothing changed: $completed items were propagated"
        echo "same-$build $seconds $cpu $completed" >>"$results"

        case " $runs " in *" older "*) ;; *) continue ;; esac
        cp "$work/older.db" "$work/upgraded-$build.db"
        sync_with "$binary" "$work/upgraded-$build.db" "$work/older-$build-$i"
        [ "$build" = before ] || check_birth_times "$work/upgraded-$build.db" "a journal of the release before"
        echo "older-$build $seconds $cpu $completed" >>"$results"
    done
done
stop_server
echo "each run: name, seconds, cpu seconds, items"
cat "$results"

median() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$results" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }
printf '%-36s %9s %9s %9s\n' "" seconds "cpu s" items
for run in $runs; do
    for build in before this; do
        printf '%-36s %9s %9s %9s\n' "$run, $build" "$(median "$run-$build" 2)" "$(median "$run-$build" 3)" \
            "$(median "$run-$build" 4)"
    done
    echo "  $run: this build $(ratio "$(median "$run-this" 2)" "$(median "$run-before" 2)")x the other's time," \
        "$(ratio "$(median "$run-this" 3)" "$(median "$run-before" 3)")x its CPU"
done
echo "(same: a sync when nothing changed; older: the first run on a journal of the release before birth"
echo " times were kept; $((big_folders * 10)) files in $big_folders folders; medians of $pairs alternating pairs;"
echo " before: $before)"
