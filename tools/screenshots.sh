#!/bin/sh
# screenshots.sh [FOLDER]: renders the program's windows against the bundled test server into
# PNG files in FOLDER (default: build/screenshots), by running the tests that draw them with
# PARVELL_SCREENSHOT_DIR set. So far: every page and dialog of the account wizard.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build="${PARVELL_BUILD_DIR:-$src/build}"
out="${1:-$build/screenshots}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVELL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${PARVELL_JOBS:-$(nproc)}" --target testwizardwindow
# The test's own environment (its home, the offscreen platform), with the folder added.
(cd "$build" && PARVELL_SCREENSHOT_DIR="$out" ctest --output-on-failure -R '^testwizardwindow$')
ls "$out"/*.png
