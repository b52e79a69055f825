#!/bin/sh
# Installs what is missing, configures, builds and runs every test.
# Started as root (as CI is), it runs the build and the suite as an unprivileged user, since
# root ignores permission bits and the program's users are never root.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)

if [ "${PARVELL_SKIP_INSTALL:-}" != 1 ]; then
    sh "$src/tools/install-deps.sh"
fi

if [ "$(id -u)" -eq 0 ]; then
    user=parvell-test
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
    home=$(getent passwd "$user" | cut -d: -f6)
    # The checkout may lie in a folder only root can enter: the user gets a copy of its own.
    work="$home/checkout"
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$src" && tar --exclude='./build*' -cf - .) | (cd "$work" && tar -xf -)
    chown -R "$user:" "$work"
    # FUSE tests need the device; everything else runs with the user's own rights.
    [ -e /dev/fuse ] && chmod 0666 /dev/fuse
    exec runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" \
        PATH=/usr/local/bin:/usr/bin:/bin CI="${CI:-}" LANG=C.UTF-8 \
        PARVELL_SKIP_INSTALL=1 sh "$work/tools/test.sh"
fi

build="${PARVELL_BUILD_DIR:-$src/build}"
jobs=$(nproc)
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
