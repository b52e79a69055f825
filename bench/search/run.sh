#!/bin/sh
# Builds the unified search benchmark in release mode and runs it: 40 search providers of 10
# results answer one search on the in-process test server, the first one last, so that the
# others are released in one burst into the results model; a timer on the same loop measures the
# longest gap between its ticks (goal: at most 50 ms), and the thread's work until every row is
# shown is printed beside the same requests feeding a bare QAbstractListModel (goal: at most 2x).
# Usage: run.sh [--providers N] [--results N] [--repetitions N]; BUILD_DIR chooses the release tree.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchsearch)
exec "$bin" "$@"
