#!/bin/sh
# Builds the listing benchmark in release mode and runs each benchmark in its own process, so
# that the peak memory it reports is its own; extra arguments go to the benchmark.
set -e
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build/bench-listing}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON -DPARVELL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" benchlisting
for filter in 'bareReader/10000$' 'parser/10000$' 'bareReader/100000$' 'parser/100000$'; do
    "$build/bin/benchlisting" --benchmark_filter="$filter" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true "$@"
done
