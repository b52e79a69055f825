#!/bin/sh
# Instructions of the client's content decryption beside the bare OpenSSL loop of the content
# decryption row, counted by callgrind over the same 32 MiB: counts that do not depend on the
# machine's load. benche2ee checks every output before it returns, so a count of a run that
# produced a wrong answer is never printed.
# Usage: counts.sh; BUILD_DIR chooses the release tree (see ../build.sh); SIZE the bytes.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=$(sh "$here/../build.sh" benche2ee)
size=${SIZE:-33554432}
command -v valgrind >/dev/null || { echo "valgrind is missing"; exit 1; }

. "$here/../testserver.sh"
use_work_folder

head -c "$size" /dev/urandom >"$work/input.bin"
# Prints the instructions spent inside the functions that match $1.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" --toggle-collect="$1" \
        "$bin" "$work/input.bin" "$work" 1 >"$work/bench.out" 2>"$work/callgrind.log" ||
        fail "the run failed: $(cat "$work/bench.out" "$work/callgrind.log")"
    sed -n 's/.*Collected : //p' "$work/callgrind.log"
}
own=$(count 'HKV::EncryptionHelper::fileDecryption*')
bare=$(count '*bareDecryptionInLargeSteps*')
printf '%-44s %14s %14s %7s\n' "content decryption of $size bytes" parvell bare ratio
printf '%-44s %14s %14s %7s\n' "  instructions" "$own" "$bare" "$(echo "$bare $own" | awk '{ printf "%.2f", $1 / $2 }')"
echo "  per byte: $(echo "$own $bare $size" | awk '{ printf "%.2f and %.2f", $1 / $3, $2 / $3 }')"
