#!/bin/sh
# Builds the listing benchmark in release mode and runs each benchmark in its own process, so
# that the peak memory it reports is its own; extra arguments go to the benchmark.
set -e
bin=$(sh "$(dirname "$0")/../build.sh" benchlisting)
for filter in 'bareReader/10000$' 'parser/10000$' 'bareReader/100000$' 'parser/100000$'; do
    "$bin" --benchmark_filter="$filter" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true "$@"
done
