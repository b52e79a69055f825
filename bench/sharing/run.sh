#!/bin/sh
# Builds the sharing benchmark in release mode and runs it: the share dialog's controller and
# unified share list, and the file-details share model, refreshed from a listing of 1 000 shares
# of one file, and the recipient search model and the sharee model fed 500 suggestions a
# keystroke at a time at typing speed, each beside a bare QAbstractListModel filled from the same
# answers of the same test server in the same run (goal: at most 2x); a timer on the same loop
# measures the longest gap between its ticks (goal: at most 50 ms). The rows are checked before
# figures print.
# Usage: run.sh [--shares N] [--suggestions N] [--repetitions N]; BUILD_DIR chooses the release tree,
# BENCH_LOG=1 keeps the program's warnings.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchsharing)
exec "$bin" "$@"
