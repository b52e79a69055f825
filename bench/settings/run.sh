#!/bin/sh
# Builds the settings benchmark in release mode and runs it: the account page's folder tree
# (model, delegate, view) expanded over a server folder of 10 000 sub-folders, and the
# selective-sync tree's size estimate over a folder of 100 000 files, each timed beside a bare
# QStandardItemModel filled with the same rows from the same listing (goal: at most 2x); and the
# longest gap of a 1 ms timer while a sync reports progress to the open page (goal: at most
# 50 ms). The rows and the estimate are checked before figures print.
# Usage: run.sh [--folders N] [--files N] [--reports N] [--repetitions N]; BUILD_DIR chooses the
# release tree.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchsettings)
exec "$bin" "$@"
