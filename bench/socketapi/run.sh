#!/bin/sh
# Builds the socket benchmark in release mode and runs it: RETRIEVE_FILE_STATUS round trips over
# the real socket on a folder of 100 000 journal records beside a bare Unix-socket echo of the
# same lines (the floor) and Qt's local socket echoing them on the main loop; then the status
# pushes to 5 listeners during a sync of 10 000 items, beside the same sync without listeners
# and the same lines written to bare sockets. Every answer is checked before figures print.
# Last, the instructions the socket server runs per status request (reading the line, the
# lookup, writing the reply), counted by callgrind: unlike the ratio to the echo, whose own
# time is the machine's wake-up latency, the count does not move with the machine or its load.
# Usage: run.sh [--records N] [--requests N] [--items N] [--listeners N] [--repetitions N];
# BUILD_DIR chooses the release tree (see ../build.sh); COUNT_REQUESTS the requests counted
# (default 2000; 0 skips the count).
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchsocketapi)
"$bin" "$@"

requests=${COUNT_REQUESTS:-2000}
[ "$requests" -gt 0 ] || exit 0
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/install-deps.sh installs it)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Only what runs inside the socket's read slot is counted, once per round trip.
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    --toggle-collect='HKV::SocketApi::slotReadSocket*' \
    "$bin" --socket-only --requests "$requests" --repetitions 1 >"$out/log" 2>&1 ||
    { cat "$out/log"; exit 1; }
total=$(sed -n 's/^summary: //p' "$out/callgrind.out")
echo
echo "Instructions per status request in the socket server (callgrind, $requests requests):"
awk -v t="$total" -v n="$requests" 'BEGIN { printf "  %.0f instructions a request (read, lookup, reply)\n", t / n }'
