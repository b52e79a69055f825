#!/bin/sh
# Counts of the engine's initial download and upload that do not depend on the machine's load:
# the system calls per file (all of them, and the file checks, stats, reads, writes and syncs
# among them) and the bytes written to the journal and its write-ahead log per file, traced with
# strace, beside curl fetching the same files. The same tree as run.sh's, smaller by default;
# every file must arrive before anything is printed. The calls that wait (futex, poll) also depend on the scheduling and are shown apart.
# Usage: counts.sh; BUILD_DIR chooses the release tree (see ../build.sh); FOLDERS, FILES, SIZE
# shape the tree (default 100 folders of 10 files of 4 KiB); BENCHSYNC counts another build of
# the engine's benchmark instead (one made before a change, to print both in the same conditions).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
client=${BENCHSYNC:-$(sh "$here/../build.sh" benchsync)}
server=$(sh "$here/../build.sh" parvell-testserver)
for tool in curl strace diff; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

folders=${FOLDERS:-100}
per_folder=${FILES:-10}
size=${SIZE:-4096}
count=$((folders * per_folder))

. "$here/../testserver.sh"
use_work_folder

"$client" make-tree --folder "$work/source" --folders "$folders" --files "$per_folder" --size "$size" ||
    fail "cannot write the source tree"
# Runs the engine on folder $1 against the running server, under strace; the trace is $1.trace.
traced_sync() {
    # -y names each descriptor's file, so that the journal's writes can be told from the others.
    strace -f -qq -y -s 0 -o "$1.trace" "$client" sync --url "$base" --capabilities "$work/capabilities.json" \
        --folder "$1" --journal "$1.db" >"$1.out" 2>&1 || fail "the sync of $1 failed: $(tail -n 5 "$1.out")"
    [ "$(sed -n 's/^completed //p' "$1.out")" -ge "$count" ] || fail "$1: too few items completed"
}
capabilities() {
    curl -sf -u alice:secret -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
        "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"
}

# Prints the counts of trace $1 of a run that moved $count files, its journal at $2, as $3.
count() {
    awk -v n="$count" -v journal="$2" -v what="$3" '
    # A call interrupted by another thread is finished on a "resumed" line: it is counted once,
    # where it started; its result is read where it ends.
    / resumed>/ {
        name = $0; sub(/^[0-9]+ +<\.\.\. /, "", name); sub(/ resumed>.*/, "", name)
        if (($1, name) in pending) { line = $0; sub(/^[0-9]+ +/, "", line); finish(pending[$1, name], line) }
        next
    }
    /^[0-9]+ +[a-z_0-9]+\(/ {
        line = $0; sub(/^[0-9]+ +/, "", line)
        call = line; sub(/\(.*/, "", call)
        calls[call]++; total++
        if (line ~ /<unfinished \.\.\.>$/) { pending[$1, call] = line; next }
        finish(line, line)
    }
    function finish(start, end,   fd, result) {
        if (start !~ /^(write|pwrite64|writev|pwritev)\(/) return
        fd = start; sub(/^[a-z0-9]+\([0-9]+</, "", fd); sub(/>.*/, "", fd)
        result = end; sub(/.*\) += /, "", result); sub(/ .*/, "", result)
        if (result + 0 <= 0) return
        if (fd == journal) { dbBytes += result; dbWrites++ }
        else if (fd == journal "-wal") { walBytes += result; walWrites++ }
    }
    function per(x) { return sprintf("%.1f", x / n) }
    function sum(pattern,   c, s) { s = 0; for (c in calls) if (c ~ pattern) s += calls[c]; return s }
    END {
        waits = sum("^(futex|poll|ppoll|epoll_wait|epoll_pwait|select|pselect6)$")
        printf "%s, %d files of %d bytes; per file:\n", what, n, '"$size"'
        printf "  system calls       %8s (%s of them waits: futex, poll, ...; %s others)\n", per(total), per(waits), per(total - waits)
        printf "  access             %8s\n", per(sum("^(access|faccessat|faccessat2)$"))
        printf "  stat family        %8s\n", per(sum("^(stat|lstat|fstat|newfstatat|statx|fstatat64)$"))
        printf "  read family        %8s\n", per(sum("^(read|pread64|readv|recvfrom|recvmsg)$"))
        printf "  write family       %8s\n", per(sum("^(write|pwrite64|writev|pwritev|sendto|sendmsg)$"))
        printf "  fsync, fdatasync   %8s\n", per(sum("^(fsync|fdatasync)$"))
        printf "  journal file       %8s writes, %8.0f bytes\n", per(dbWrites), dbBytes / n
        printf "  journal WAL        %8s writes, %8.0f bytes\n", per(walWrites), walBytes / n
        printf "  journal, together  %8.0f bytes (%.1f 4-KiB pages)\n", (dbBytes + walBytes) / n, (dbBytes + walBytes) / n / 4096
        printf "most frequent calls per file:"
        for (c in calls) order[c] = calls[c]
        for (i = 0; i < 12; i++) {
            best = ""; for (c in order) if (best == "" || order[c] > order[best]) best = c
            if (best == "") break
            printf " %s %s", best, per(order[best]); delete order[best]
        }
        printf "\n"
    }' "$1"
}

start_test_server --folder "$work/source"
capabilities
mkdir -p "$work/down"
traced_sync "$work/down"
diff -r "$work/source" "$work/down" >"$work/diff" 2>&1 || fail "download: the tree differs from the source: $(head -n 5 "$work/diff")"
count "$work/down.trace" "$work/down.db" "download, parvell"
# The reference: curl fetching the same files, one request each, as many in parallel as the engine.
(cd "$work/source" && find . -type f | sed 's|^\./||' | sort) | while read -r path; do
    printf 'url = "%s/remote.php/dav/files/alice/%s"\noutput = "%s/curl/%s"\n' "$base" "$path" "$work" "$path"
done >"$work/get.cfg"
strace -f -qq -y -s 0 -o "$work/curl.trace" curl -s --no-progress-meter -u alice:secret -Z --parallel-max 6 \
    --create-dirs -K "$work/get.cfg" || fail "curl's download failed"
diff -r "$work/source" "$work/curl" >"$work/diff" 2>&1 || fail "curl: the tree differs from the source: $(head -n 5 "$work/diff")"
count "$work/curl.trace" /nonexistent "download, curl"

mkdir -p "$work/empty"
cp -a "$work/source" "$work/up"
start_test_server --folder "$work/empty"
capabilities
traced_sync "$work/up"
# Read back by the engine itself, untraced.
mkdir -p "$work/check"
"$client" sync --url "$base" --capabilities "$work/capabilities.json" --folder "$work/check" \
    --journal "$work/check.db" >"$work/check.out" 2>&1 || fail "reading back the upload failed: $(tail -n 5 "$work/check.out")"
diff -r "$work/source" "$work/check" >"$work/diff" 2>&1 || fail "upload: the server's tree differs from the source: $(head -n 5 "$work/diff")"
count "$work/up.trace" "$work/up.db" "upload, parvell"
