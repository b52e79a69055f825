#!/bin/sh
# Runs every benchmark (each bench/*/run.sh) one after another, each printing its figures beside
# the reference it measures in the same run; stops at the first that fails or does not count.
# Usage: run-all.sh [name...] runs only the benchmarks named (e.g. sync journal). The sizes and
# jobs each script reads from its environment (FOLDERS, TRANSFER_SIZE, BENCH_JOBS, ...) pass
# through to every script alike; leave BUILD_DIR unset, as the scripts build different trees.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
    # shellcheck disable=SC2046 # one word a benchmark: their folder names have no spaces
    set -- $(cd "$here" && for script in */run.sh; do dirname "$script"; done)
fi
for name in "$@"; do
    [ -f "$here/$name/run.sh" ] || { echo "run-all: no benchmark $name (no bench/$name/run.sh)" >&2; exit 1; }
done
for name in "$@"; do
    echo "=== $name"
    started=$(date +%s)
    if ! sh "$here/$name/run.sh"; then
        echo "run-all: bench/$name failed; the benchmarks after it did not run" >&2
        exit 1
    fi
    echo "=== $name: $(($(date +%s) - started)) s"
    echo
done
echo "run-all: $# benchmarks ran: $*"
