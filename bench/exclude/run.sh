#!/bin/sh
# Builds the exclude benchmark in release mode and runs it; extra arguments go to the benchmark.
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build/bench-exclude}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON -DPARVELL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" benchexclude
# Repetitions of the benchmarks interleave, so that load on a shared machine hits all alike.
"$build/bin/benchexclude" --benchmark_enable_random_interleaving=true "$@"
