#!/bin/sh
# Builds one benchmark target in a release tree of its own and prints the path of its binary.
# Usage: build.sh <target>; BUILD_DIR chooses the tree (default build/bench-release), BENCH_JOBS
# the build jobs (default: ninja's).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build/bench-release}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON \
    -DPARVELL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" ${BENCH_JOBS:+-j"$BENCH_JOBS"} "$1" >&2
echo "$build/bin/$1"
