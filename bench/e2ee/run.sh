#!/bin/sh
# Encryption benchmarks, each beside a reference doing the same work in the same run:
#   - content encryption of a 1 GiB file through the client's file functions beside a bare
#     OpenSSL AES-GCM loop over the same bytes, alternating: in 1024-byte steps, and for the
#     content decryption row in 1 MiB steps, as a bare loop is written. Every output is checked
#     (the ciphertexts are equal, the decryptions equal the input) before figures are printed.
#     Memory: the peak of a 64 MiB run beside that of the 1 GiB run; flat means equal;
#   - a folder's metadata of 10 000 entries read, verified and decrypted beside the bare JSON
#     parse of the same document in clear; every entry is checked against what was written;
#   - the initial sync by the client's engine of 1 000 small files and of one 1 GiB file into an
#     encrypted folder beside the same into a plain folder, against the loopback test server.
#     Every file is read back from the server and must equal the local one (decrypted through
#     the folder's metadata, by OpenSSL directly, for the encrypted folder, where no local name
#     or content may show in clear) before figures are printed.
#     Each sync runs once, the plain folder's first; the small files and the large one each get
#     a fresh server and sync root that hold both folders;
#   - uploads of small files whose bodies take more than one write, beside a server that delays
#     its acknowledgements as a real one does (uploads.sh).
# smallfiles.sh, run on its own, syncs the small files at several counts, to show the encrypted
# folder's time per file does not grow with the folder; seconddevice.sh, on its own too, does the
# same for a second device's first sync, which downloads them.
# Usage: run.sh [repetitions] (of the encryption; the metadata is read 2n+1 times);
# BUILD_DIR chooses the release tree (see ../build.sh); FILES and SIZE shape the small files,
# BIG_SIZE the large one, ENTRIES the metadata.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=$(sh "$here/../build.sh" benche2ee)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
server=$(sh "$here/../build.sh" parvell-testserver)
repetitions=${1:-3}
files=${FILES:-1000}
size=${SIZE:-4096}
big_size=${BIG_SIZE:-1073741824}
entries=${ENTRIES:-10000}

. "$here/../testserver.sh"
use_work_folder

# Content encryption.
head -c 67108864 /dev/urandom >"$work/small.bin"
"$bin" "$work/small.bin" "$work" 1 >"$work/small.out"
small_rss=$(sed -n 's/^maxrss_kib //p' "$work/small.out")
rm -f "$work"/*.enc "$work"/*.dec

head -c 1073741824 /dev/urandom >"$work/big.bin"
"$bin" "$work/big.bin" "$work" "$repetitions" >"$work/big.out"
cmp -s "$work/parvell.dec" "$work/big.bin" || fail "the decryption differs"
cmp -s "$work/parvell.enc" "$work/bare.enc" || fail "the ciphertexts differ"
big_rss=$(sed -n 's/^maxrss_kib //p' "$work/big.out")
rm -f "$work"/*.enc "$work"/*.dec "$work"/*.bin

grep -v '^maxrss_kib' "$work/big.out"
echo "goal: content decryption ratio at least 0.90"
echo "peak memory: $((small_rss / 1024)) MiB for 64 MiB, $((big_rss / 1024)) MiB for 1 GiB"
echo

. "$here/syncfolders.sh"

# Metadata, signed with keys the server signed.
start_server
rm -rf "$work/keys"
mkdir -m 700 "$work/keys"
# shellcheck disable=SC2086 # $conn is meant to split
"$folders_bin" make-keys $conn >"$work/keys.out" 2>&1 || fail "no keys: $(cat "$work/keys.out")"
# shellcheck disable=SC2086
"$folders_bin" metadata $conn --entries "$entries" --repetitions "$((repetitions * 2 + 1))" >"$work/metadata.out" ||
    fail "metadata: $(cat "$work/metadata.out")"
metadata_ms=$(value metadata_ms "$work/metadata.out")
bare_ms=$(value bare_ms "$work/metadata.out")
stored_ms=$(value bare_stored_ms "$work/metadata.out")
ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }

"$folders_bin" make-files --folder "$work/small" --files "$files" --size "$size" || fail "cannot write the files"
sync_both "$work/small"
small_plain_s=$plain_s
small_plain_r=$plain_r
small_enc_s=$enc_s
small_enc_r=$enc_r
rm -rf "$work/small"

"$folders_bin" make-files --folder "$work/large" --files 1 --size "$big_size" || fail "cannot write the large file"
sync_both "$work/large"
large_plain_s=$plain_s
large_plain_r=$plain_r
large_enc_s=$enc_s
large_enc_r=$enc_r
stop_server

# Figures.
rate() { echo "$1 $2" | awk '{ printf "%.1f", $1 / $2 }'; }
verdict() { echo "$1 $2" | awk '{ print ($1 >= $2 ? "met" : "missed") }'; }
megabytes=$(echo "$big_size" | awk '{ printf "%.1f", $1 / 1e6 }')
small_plain=$(rate "$files" "$small_plain_s")
small_enc=$(rate "$files" "$small_enc_s")
large_plain=$(rate "$megabytes" "$large_plain_s")
large_enc=$(rate "$megabytes" "$large_enc_s")
small_ratio=$(ratio "$small_enc" "$small_plain")
large_ratio=$(ratio "$large_enc" "$large_plain")
metadata_ratio=$(ratio "$bare_ms" "$metadata_ms")
printf '%-34s %10s %10s %7s\n' "initial sync" plain encrypted ratio
printf '%-34s %10s %10s %7s\n' "$files files of $size bytes, files/s" "$small_plain" "$small_enc" "$small_ratio"
printf '%-34s %10s %10s\n' "  seconds, requests" "$small_plain_s, $small_plain_r" "$small_enc_s, $small_enc_r"
printf '%-34s %10s %10s %7s\n' "1 file of $big_size bytes, MB/s" "$large_plain" "$large_enc" "$large_ratio"
printf '%-34s %10s %10s\n' "  seconds, requests" "$large_plain_s, $large_plain_r" "$large_enc_s, $large_enc_r"
echo "goal: small files ${small_ratio}x ($(verdict "$small_ratio" 0.7) at >= 0.7), large file ${large_ratio}x \
($(verdict "$large_ratio" 0.85) at >= 0.85)"
echo
echo "metadata of $entries entries ($(value document_bytes "$work/metadata.out") bytes stored, \
$(value clear_bytes "$work/metadata.out") in clear), ms (median of $((repetitions * 2 + 1))):"
echo "  read, verified and decrypted $metadata_ms; bare JSON parse of it in clear $bare_ms \
(ratio ${metadata_ratio}); bare parse of the stored document $stored_ms"
echo "goal: none set; the ratio is the bare parse's time over the client's"
echo
sh "$here/uploads.sh"
