#!/bin/sh
# Uploads of small files whose bodies Qt sends in more than one write (24 KiB: the head with the
# first 16 KiB, then the rest): the initial sync by the client's engine of 200 files into a
# plain folder and into an encrypted one (whose metadata uploads are such bodies too), against
# the loopback test server as it runs for the tests (it acknowledges a request's segments at
# once) beside the same server leaving the kernel's delayed acknowledgements as a real server
# has them (--delayed-acks), alternating. Every file is read back from the server and must equal
# the local one (decrypted through the folder's metadata for the encrypted folder) before
# figures are printed. Prints milliseconds per file and, a count the machine's load does not
# move, the requests with a body that took longer than 40 ms (a delayed acknowledgement) of all
# requests with a body.
# Usage: uploads.sh [rounds] (default 2); BUILD_DIR chooses the release tree (see ../build.sh),
# UPLOAD_FILES and UPLOAD_SIZE shape the files (default 200 of 24576 bytes).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
folders_bin=$(sh "$here/../build.sh" benche2eefolder)
server=$(sh "$here/../build.sh" parvell-testserver)
rounds=${1:-2}
files=${UPLOAD_FILES:-200}
size=${UPLOAD_SIZE:-24576}

. "$here/../testserver.sh"
use_work_folder
. "$here/syncfolders.sh"

mkdir -m 700 "$work/keys"
"$folders_bin" make-files --folder "$work/small" --files "$files" --size "$size" || fail "cannot write the files"
: >"$work/results"
round=1
while [ "$round" -le "$rounds" ]; do
    for acks in delayed quick; do
        SERVER_ARGS=""
        [ "$acks" = delayed ] && SERVER_ARGS="--delayed-acks"
        prepare
        for folder in plain enc; do
            sync_into "$work/small" "$folder"
            echo "$folder $acks $seconds $(value body_requests "$work/sync-$folder.out")" \
                "$(value slow_body_requests "$work/sync-$folder.out")" >>"$work/results"
        done
        check plain
        check enc --encrypted
    done
    round=$((round + 1))
done
stop_server

# One line per folder and server: the median seconds of the rounds, the slow and all body
# requests of the last round.
row() {
    awk -v folder="$1" -v label="$3" -v acks="$2" -v files="$files" '
        $1 == folder && $2 == acks { s[n++] = $3; body = $4; slow = $5 }
        END {
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
            median = n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2
            printf "%-40s %8.2f %14s\n", "  " label ", " acks " acknowledgements", median * 1000 / files, slow " of " body
        }' "$work/results"
}
printf '%-40s %8s %14s\n' "$files files of $size bytes uploaded" "ms/file" "slow requests"
row plain delayed plain
row plain quick plain
row enc delayed encrypted
row enc quick encrypted
echo "slow: requests with a body that took over 40 ms; goal: none with quick acknowledgements"
