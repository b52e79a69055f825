#!/bin/sh
# The folder watcher under an event storm: 50 000 files rewritten in a watched tree of 100 000
# entries in 10 000 folders, through the real folder and the folder manager's queue, beside a
# bare inotify program (plain inotify_add_watch over the same tree, draining the same storm).
# Prints the time to register the watches (median of three), the time from the last change to the last reported
# path and to the folder entering the queue (which includes the folder's 2 s follow-up timer),
# and the longest stall of the event loop during the storm, with the ratios. Every changed path
# must be reported, or the loss of changes signalled, and every directory watched before
# anything is printed. The share of changes reported is printed; when changes were lost, the
# rescan the folder's next sync does (the whole tree read by the discovery's local listing) is
# timed and counted in the changes handled per second, which then counts every change.
# Usage: run.sh; BUILD_DIR chooses the tree (default build/bench-folders, configured in release
# mode with the tests, which the folder's account needs; a tree that exists keeps its settings);
# FOLDERS, FILES and CHANGES (per folder) shape the tree.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build/bench-folders}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON \
        -DPARVELL_BUILD_TESTS=ON >/dev/null
fi
ninja -C "$build" -j"${BENCH_JOBS:-8}" benchfolders inotifyfloor >&2

folders=${FOLDERS:-10000}
files=${FILES:-9}
changes=${CHANGES:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
fail() {
    echo "The run does not count: $1" >&2
    exit 1
}
export QT_LOGGING_RULES="*.debug=false;*.info=false;*.warning=false" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

"$build/bin/benchfolders" make-tree "$work/tree" "$folders" "$files" || fail "cannot write the tree"
entries=$(find "$work/tree" -mindepth 1 | wc -l)
directories=$(find "$work/tree" -type d | wc -l)

"$build/bin/inotifyfloor" "$work/tree" "$changes" >"$work/floor" || fail "the bare program failed: $(cat "$work/floor")"
"$build/bin/benchfolders" watch "$work/tree" "$changes" >"$work/folder" 2>"$work/folder.log" ||
    fail "the folder run failed: $(cat "$work/folder") $(tail -n 5 "$work/folder.log")"

get() { sed -n "s/^$2 //p" "$work/$1"; }
expected=$(((folders) * changes))
[ "$(get floor watches)" -eq "$directories" ] || fail "bare program: $(get floor watches) watches, $directories directories"
[ "$(get floor events)" -eq "$expected" ] && [ "$(get floor overflow)" -eq 0 ] ||
    fail "bare program: $(get floor events) of $expected changes seen (overflow $(get floor overflow))"
[ "$(get folder watches)" -eq "$directories" ] || fail "folder: $(get folder watches) watches, $directories directories"
[ "$(get folder changes)" -eq "$expected" ] && [ "$(get folder unexpected)" -eq 0 ] ||
    fail "folder: $(get folder unexpected) paths reported that did not change"
# The kernel keeps a bounded queue of events; when the folder falls behind it, the watcher must
# say that changes were lost (the folder's next sync then reads the whole tree) instead of
# missing them silently.
if [ "$(get folder lost_changes)" -eq 1 ]; then
    reported="$(get folder reported) of $expected paths reported, then lost changes signalled (kernel queue of \
$(cat /proc/sys/fs/inotify/max_queued_events) events overflowed): the next sync reads the whole tree"
else
    [ "$(get folder reported)" -eq "$expected" ] && [ "$(get folder missing)" -eq 0 ] ||
        fail "folder: $(get folder reported) of $expected changed paths reported, no lost changes signalled"
    reported="every changed path reported"
fi
[ "$(get folder rescan_entries)" -eq "$entries" ] ||
    fail "folder: the rescan listed $(get folder rescan_entries) of $entries entries"

ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }
verdict() { echo "$1 $2" | awk '{ print ($1 <= $2 ? "met" : "missed") }'; }
registration=$(get folder registration_ms)
floor_registration=$(get floor registration_ms)
gap=$(get folder longest_gap_ms)
echo "folder: $reported"
printf '%-34s %10s %10s\n' "" "folder" "bare"
printf '%-34s %10s %10s\n' "register $directories watches (ms)" "$registration" "$floor_registration"
printf '%-34s %10s %10s\n' "folder set-up with its watches (ms)" "$(get folder folder_setup_ms)" "-"
printf '%-34s %10s %10s\n' "storm of $expected rewrites (ms)" "$(get folder storm_ms)" "$(get floor storm_ms)"
printf '%-34s %10s %10s\n' "last change to last report (ms)" "$(get folder last_report_ms)" "$(get floor last_event_ms)"
rate() { echo "$1 $2 $3 ${4:-0}" | awk '{ t = $2 + $3 + $4; printf "%.0f", (t > 0 ? $1 * 1000 / t : 0) }'; }
share() { echo "$1 $2" | awk '{ printf "%.1f", ($2 > 0 ? $1 * 100 / $2 : 0) }'; }
printf '%-34s %10s %10s\n' "changes reported (%)" "$(share "$(get folder reported)" "$expected")" \
    "$(share "$(get floor events)" "$expected")"
# Lost changes are handled by the rescan: it finds them all, in its own time.
if [ "$(get folder lost_changes)" -eq 1 ]; then
    rescan=$(get folder rescan_ms)
    handled=$expected
else
    rescan=0
    handled=$(get folder reported)
fi
printf '%-34s %10s %10s\n' "rescan of $entries entries (ms)" "$(get folder rescan_ms)" "-"
printf '%-34s %10s %10s\n' "changes handled per second" \
    "$(rate "$handled" "$(get folder storm_ms)" "$(get folder last_report_ms)" "$rescan")" \
    "$(rate "$(get floor events)" "$(get floor storm_ms)" "$(get floor last_event_ms)")"
printf '%-34s %10s %10s\n' "last change to queued (ms)" "$(get folder queued_ms)" "-"
printf '%-34s %10s %10s\n' "longest event-loop gap (ms)" "$gap" "-"
echo "($entries entries in $directories folders; $expected files rewritten; the queue entry includes the 2000 ms follow-up;"
if [ "$rescan" = 0 ]; then
    echo " no change lost: the rescan is not counted in the changes handled per second)"
else
    echo " changes lost: the changes handled per second count all $expected in the storm, the last report and the rescan)"
fi
reg_ratio=$(ratio "$registration" "$floor_registration")
echo "registration: ${reg_ratio}x the bare program's ($(verdict "$reg_ratio" 2) at <= 2)"
echo "event loop: longest gap $gap ms ($(verdict "$gap" 100) at <= 100)"
