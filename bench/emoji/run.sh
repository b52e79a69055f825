#!/bin/sh
# Builds the emoji benchmark in release mode and runs it: a user types search texts into the
# emoji picker of the user-status window, one key at a time, and each keystroke's search over the
# whole built-in table is timed until the grid shows its cells, beside a bare list model
# filtered in C++ by the same rule and shown in the same grid (goal: at most 2x); a timer on the
# same loop measures the longest gap between its ticks (goal: at most 50 ms). The cost of
# building the table, paid once at start-up, is printed too. Counts are checked before figures
# print.
# Usage: run.sh [--repetitions N]; BUILD_DIR chooses the release tree; BENCH_VERBOSE=1 prints
# each keystroke with its cells and the part of its time spent before the frame.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchemoji)
exec "$bin" "$@"
