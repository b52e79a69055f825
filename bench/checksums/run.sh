#!/bin/sh
# Builds the checksum benchmark in release mode and runs it; extra arguments go to the benchmark.
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build/bench-checksums}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON -DPARVELL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" benchchecksums
# Repetitions of the benchmarks interleave, so that load on a shared machine hits all alike.
"$build/bin/benchchecksums" --benchmark_enable_random_interleaving=true "$@"
