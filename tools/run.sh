#!/bin/sh
# Installs what is missing, builds and starts the program.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
sh "$src/tools/install-deps.sh"
build="${PARVELL_BUILD_DIR:-$src/build}"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ ! -x "$build/bin/parvell" ]; then
    echo "The desktop program was not built: see the build output above." >&2
    exit 1
fi
exec "$build/bin/parvell" "$@"
