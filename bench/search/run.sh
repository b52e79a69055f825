#!/bin/sh
# Builds the search benchmarks in release mode and runs them, the results model's first, then
# the emoji picker's.
# The results model: 40 search providers of 10 results answer one search on the in-process test
# server, the first one last, so that the others are released in one burst into the results
# model; a timer on the same loop measures the longest gap between its ticks (goal: at most
# 50 ms), and the thread's work until every row is shown is printed beside the same requests
# feeding a bare QAbstractListModel (goal: at most 2x).
# The emoji picker: a user types search texts into the emoji picker of the user-status window,
# one key at a time, and each keystroke's search over the whole built-in table is timed until
# the grid shows its cells, beside a bare list model that takes the same row changes, frame by
# frame, in the same grid (goal: at most 2x); a timer on the same loop measures the longest gap
# between its ticks (goal: at most 50 ms). The cost of building the table, paid once at
# start-up, is printed too. Counts are checked before figures print.
# Usage: run.sh [--providers N] [--results N] [--repetitions N] (the picker takes the
# repetitions only); BUILD_DIR chooses the release tree; BENCH_VERBOSE=1 prints each keystroke of
# the picker with its cells, the part of its time spent before the frame and its longest gap.
set -eu
here=$(dirname "$0")
search=$(sh "$here/../build.sh" benchsearch)
emoji=$(sh "$here/../build.sh" benchemoji)
repetitions=""
previous=""
for argument in "$@"; do
    [ "$previous" = "--repetitions" ] && repetitions="--repetitions $argument"
    previous=$argument
done
"$search" "$@"
echo
# shellcheck disable=SC2086 # the option and its value are two words
exec "$emoji" $repetitions
