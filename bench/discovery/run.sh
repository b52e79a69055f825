#!/bin/sh
# Discovery of a synchronised tree (100 000 files in 10 000 folders by default) when nothing
# changed and when every file changed on the server, against the test server in-process and
# over loopback with real sockets, and of 10 000 files moved on the server, each beside a plain
# lstat walk of the same local tree, in one run. The benchmark needs the
# test server, so it builds in a release tree with the tests configured.
# Usage: run.sh [folders] [files per folder] [server moves]; without them BENCH_FOLDERS,
# BENCH_FILES and BENCH_MOVES, or 10000, 10 and 10000.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build/bench-discovery}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPARVELL_BUILD_BENCHMARKS=ON \
    -DPARVELL_BUILD_TESTS=ON >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-8}" benchdiscovery >&2
exec env BENCH_FOLDERS="${1:-${BENCH_FOLDERS:-10000}}" BENCH_FILES="${2:-${BENCH_FILES:-10}}" \
    BENCH_MOVES="${3:-${BENCH_MOVES:-10000}}" \
    QT_LOGGING_RULES="*.debug=false;*.info=false;*.warning=false" "$build/bin/benchdiscovery"
