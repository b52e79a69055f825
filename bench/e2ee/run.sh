#!/bin/sh
# Content encryption of a 1 GiB file through the client's file functions beside a bare OpenSSL
# AES-GCM loop over the same bytes and step size, in one run, alternating. Every output is
# checked (the ciphertexts are equal, the decryptions equal the input) before figures are
# printed. Memory: the peak of a 64 MiB run beside that of the 1 GiB run; flat means equal.
# Usage: run.sh [repetitions]; BUILD_DIR chooses the release tree (see ../build.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=$(sh "$here/../build.sh" benche2ee)
repetitions=${1:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

head -c 67108864 /dev/urandom >"$work/small.bin"
"$bin" "$work/small.bin" "$work" 1 >"$work/small.out"
small_rss=$(sed -n 's/^maxrss_kib //p' "$work/small.out")
rm -f "$work"/*.enc "$work"/*.dec

head -c 1073741824 /dev/urandom >"$work/big.bin"
"$bin" "$work/big.bin" "$work" "$repetitions" >"$work/big.out"
cmp -s "$work/parvell.dec" "$work/big.bin" || { echo "The run does not count: the decryption differs"; exit 1; }
cmp -s "$work/parvell.enc" "$work/bare.enc" || { echo "The run does not count: the ciphertexts differ"; exit 1; }
big_rss=$(sed -n 's/^maxrss_kib //p' "$work/big.out")

grep -v '^maxrss_kib' "$work/big.out"
echo "goal: ratio at least 0.90"
echo "peak memory: $((small_rss / 1024)) MiB for 64 MiB, $((big_rss / 1024)) MiB for 1 GiB"
