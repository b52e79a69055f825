#!/bin/sh
# Builds the socket benchmark in release mode and runs it: RETRIEVE_FILE_STATUS round trips over
# the real socket on a folder of 100 000 journal records beside a bare Unix-socket echo of the
# same lines (the floor) and Qt's local socket echoing them on the main loop; then the status
# pushes to 5 listeners during a sync of 10 000 items, beside the same sync without listeners
# and the same lines written to bare sockets. Every answer is checked before figures print.
# Usage: run.sh [--records N] [--requests N] [--items N] [--listeners N] [--repetitions N];
# BUILD_DIR chooses the release tree (see ../build.sh).
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchsocketapi)
exec "$bin" "$@"
