#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs each on a copy of its seed
# corpus, as many at once as there are processors:
#   fuzz.sh [SECONDS]   free-running, each target that long (default 60)
#   fuzz.sh --runs [N]  each target for N inputs (default: its count in fuzz/runs) from a fixed
#                       seed: the same commit gives the same inputs on every machine, so a run
#                       before committing sees what CI sees
# A finding fails the script and names the input that reproduces it; once mended, the input goes
# into the target's corpus.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
--runs) limit="runs ${2:-}" ;;
"") limit="-max_total_time=60" ;;
*) limit="-max_total_time=$1" ;;
esac
build="${PARVELL_FUZZ_BUILD_DIR:-$src/build/fuzz}"
jobs="${PARVELL_JOBS:-$(nproc)}"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPARVELL_BUILD_TESTS=OFF -DPARVELL_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Runs write new inputs into their corpus: the tree's seeds are copied, never written.
work=$(mktemp -d "${TMPDIR:-/tmp}/parvell-fuzz.XXXXXX")
for corpus in "$src"/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    mkdir -p "$work/$name/corpus"
    cp "$corpus"* "$work/$name/corpus/"
done

export ASAN_OPTIONS="detect_leaks=1"
# What the libraries keep for the process (fontconfig's caches, Qt's pixmap textures) is not ours.
export LSAN_OPTIONS="suppressions=$src/tools/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export FUZZ_BIN="$build/bin" FUZZ_WORK="$work" FUZZ_LIMIT="$limit" FUZZ_RUNS="$src/fuzz/runs"
# Qt seeds its hashes at random: iteration orders, and so coverage, would differ from run to run.
export QT_HASH_SEED=0
# shellcheck disable=SC2016
ls "$work" | xargs -P "$jobs" -I '{}' sh -c '
    dir="$FUZZ_WORK/$1"
    limit=$FUZZ_LIMIT
    case "$limit" in
    "runs ") limit="-runs=$(sed -n "s/^$1 //p" "$FUZZ_RUNS") -seed=1" ;;
    runs*) limit="-runs=${limit#runs } -seed=1" ;;
    esac
    case "$limit" in -runs=\ *) echo "fuzz_$1 has no count in $FUZZ_RUNS" >"$dir/failed"; exit 0 ;; esac
    # shellcheck disable=SC2086
    if "$FUZZ_BIN/fuzz_$1" $limit -timeout=25 -artifact_prefix="$dir/" \
        "$dir/corpus" >"$dir/log" 2>&1; then
        echo "fuzz_$1: $(grep -o "Done [0-9]* runs" "$dir/log" || echo done)"
    else
        echo "fuzz_$1 FAILED" >"$dir/failed"
    fi' sh '{}'

passed=0
failed=0
for dir in "$work"/*/; do
    if [ ! -e "$dir/failed" ]; then
        passed=$((passed + 1))
        continue
    fi
    failed=$((failed + 1))
    name=$(basename "$dir")
    echo "== fuzz_$name found a problem:" >&2
    # From the first report on: what failed, where, and the input.
    sed -n "/FUZZ_CHECK\\|runtime error\\|==ERROR\\|ERROR: libFuzzer/,\$p" "$dir/log" | head -n 60 >&2
    for input in "$dir"crash-* "$dir"leak-* "$dir"timeout-* "$dir"oom-*; do
        [ -e "$input" ] && echo "reproduce: $build/bin/fuzz_$name $input" >&2
    done
done
echo "fuzz: $passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
    echo "Fuzz findings kept in $work" >&2
    exit 1
fi
rm -rf "$work"
