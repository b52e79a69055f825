#!/bin/sh
# Builds the tray benchmark in release mode and runs it: the engine's signals of a sync of
# 100 000 new files, replayed in passes of the event loop as a run sends them, feed a tray user
# (its activity list) and the sync status summary; a timer on the same loop measures the longest
# gap between its ticks (goal: at most 50 ms), the time of the activity list's inserts is shown
# beside a bare QAbstractListModel appending the same records (goal: at most 2x), and the memory
# kept per row, right after the run and once it has ended and the program idles (goal: at most
# 500 bytes). The rows are checked before figures print. A program that has run a while has had
# glibc raise its mmap threshold, so its rows live in the heap, not in mappings of their own:
# GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432 run.sh shows that case.
# Usage: run.sh [--items N] [--pass N] [--repetitions N]; BUILD_DIR chooses the release tree.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchtray)
exec "$bin" "$@"
