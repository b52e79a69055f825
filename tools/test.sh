#!/bin/sh
# Installs what is missing, configures, builds and runs every test, then each fuzz target on a
# fixed number of inputs. With --sanitize it builds and runs the suite with ASan and UBSan
# instead, in a tree of its own. PARVELL_JOBS bounds the parallel jobs (default: one per processor).
# Started as root (as CI is), it runs the build and the suite as an unprivileged user, since
# root ignores permission bits and the program's users are never root.
set -eu

sanitize=0
case "${1:-}" in
--sanitize) sanitize=1 ;;
"") ;;
*) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
esac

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
        PARVELL_JOBS="${PARVELL_JOBS:-}" PARVELL_SKIP_INSTALL=1 sh "$work/tools/test.sh" "$@"
fi

jobs="${PARVELL_JOBS:-$(nproc)}"
if [ "$sanitize" -eq 1 ]; then
    build="${PARVELL_SANITIZE_BUILD_DIR:-$src/build/sanitize}"
    # clang, as for the fuzz targets: its UBSan checks more than GCC's (enumeration loads, for one).
    options="-DPARVELL_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
    # Leaks count as findings too; a UBSan report ends the test like an ASan one. Qt's own
    # leaks are suppressed by the frames they were allocated under (the tests that draw windows
    # record them: parvell_test_draws_windows in test/CMakeLists.txt).
    export ASAN_OPTIONS="detect_leaks=1"
    export LSAN_OPTIONS="suppressions=$src/tools/lsan.supp"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
else
    build="${PARVELL_BUILD_DIR:-$src/build}"
    options="-DPARVELL_SANITIZE=OFF"
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELL_BUILD_TESTS=ON $options >/dev/null
cmake --build "$build" -j "$jobs"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=$?
if [ "$status" -ne 0 ]; then
    # The failed checks once more at the end, where a shortened log still shows them.
    echo "Failed checks:"
    grep -h -A1 -e '^FAIL!' -e '^QFATAL' -e '^Received signal' "$build/Testing/Temporary/LastTest.log" \
        | cut -c1-300 | head -n 60 || true
    exit "$status"
fi

if [ "$sanitize" -eq 0 ]; then
    # A fixed number of inputs from a fixed seed, never a time: the same commit passes or fails
    # alike on every machine and under any load.
    sh "$src/tools/fuzz.sh" --runs
fi
