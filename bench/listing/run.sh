#!/bin/sh
# Builds the listing benchmark in release mode and runs it; extra arguments go to the benchmark.
set -e
bin=$(sh "$(dirname "$0")/../build.sh" benchlisting)
# Repetitions of the benchmarks interleave, so that load on a shared machine hits all alike.
"$bin" --benchmark_enable_random_interleaving=true "$@"
