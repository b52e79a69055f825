#!/bin/sh
# Counts of the engine's initial download and upload that do not depend on the machine's load:
# the system calls per file (all of them, and the file checks, stats, reads, writes and syncs
# among them) and the bytes written to the journal and its write-ahead log per file, traced with
# strace, beside curl fetching the same files. The same tree as run.sh's, smaller by default;
# every file must arrive before anything is printed. The calls that wait (futex, poll) also depend on the scheduling and are shown apart.
# The download is counted over plain http and over https (the test server's TLS mode), where
# users are. With valgrind installed, the instructions per downloaded file follow, over both, beside
# curl's: callgrind's total of a run on a tree of INSTRUCTION_FOLDERS folders (default 20) less
# that of a run on an empty tree, over the files.
# Usage: counts.sh; BUILD_DIR chooses the release tree (see ../build.sh); FOLDERS, FILES, SIZE
# shape the tree (default 100 folders of 10 files of 4 KiB); BENCHSYNC counts another build of
# the engine's benchmark instead (one made before a change, to print both in the same conditions).
# A tracer slows the engine and so changes how its writes fall into commits: the journal's bytes
# are also counted for a run that is not traced, by a counter preloaded into the engine (the
# bytes written by pwrite64 to the journal and its write-ahead log, over the page size).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
client=${BENCHSYNC:-$(sh "$here/../build.sh" benchsync)}
server=$(sh "$here/../build.sh" parvell-testserver)
journalwrites=$(sh "$here/../build.sh" journalwrites)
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
# The authority of a server under TLS, which the engine and curl trust (set by start_server).
ca=""
# Starts the server on folder $1 (over https with a second argument "tls") and reads its
# capabilities.
start_server() {
    if [ "${2:-}" = tls ]; then
        start_test_server --folder "$1" --tls
        ca=$(sed -n 's/^CA //p' "$work/server.log")
        [ -n "$ca" ] || fail "the test server named no authority: $(cat "$work/server.log")"
    else
        start_test_server --folder "$1"
        ca=""
    fi
    curl -sf ${ca:+--cacert "$ca"} -u alice:secret -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
        "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"
}
# Runs the engine on folder $1 against the running server, under the command given after it.
sync_under() {
    folder=$1
    shift
    "$@" "$client" sync --url "$base" --capabilities "$work/capabilities.json" ${ca:+--ca "$ca"} \
        --folder "$folder" --journal "$folder.db" >"$folder.out" 2>&1 ||
        fail "the sync of $folder failed: $(tail -n 5 "$folder.out")"
}
# Runs the engine on folder $1 under strace; the trace is $1.trace.
traced_sync() {
    # -y names each descriptor's file, so that the journal's writes can be told from the others.
    sync_under "$1" strace -f -qq -y -s 0 -o "$1.trace"
    [ "$(sed -n 's/^completed //p' "$1.out")" -ge "$count" ] || fail "$1: too few items completed"
}
# Writes curl's list of the files of tree $1, to be fetched into $2, to $3.
curl_list() {
    (cd "$1" && find . -type f | sed 's|^\./||' | sort) | while read -r path; do
        printf 'url = "%s/remote.php/dav/files/alice/%s"\noutput = "%s/%s"\n' "$base" "$path" "$2" "$path"
    done >"$3"
}
# curl fetching the files of list $1, one request each, as many in parallel as the engine; under
# the command given after it.
curl_under() {
    list=$1
    shift
    "$@" curl -s --no-progress-meter ${ca:+--cacert "$ca"} -u alice:secret -Z --parallel-max 6 --create-dirs \
        -K "$list" || fail "curl's download failed"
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

# The download over http, then over https; the reference: curl fetching the same files. A build
# of the engine's benchmark that cannot trust the test authority is counted over http alone.
schemes="http https"
"$client" --help | grep -q -- ' --ca ' || schemes=http
for scheme in $schemes; do
    mode=""
    [ "$scheme" = https ] && mode=tls
    start_server "$work/source" $mode
    mkdir -p "$work/down-$scheme"
    traced_sync "$work/down-$scheme"
    diff -r "$work/source" "$work/down-$scheme" >"$work/diff" 2>&1 ||
        fail "download over $scheme: the tree differs from the source: $(head -n 5 "$work/diff")"
    count "$work/down-$scheme.trace" "$work/down-$scheme.db" "download over $scheme, parvell"
    mkdir -p "$work/quiet-$scheme"
    : >"$work/quiet-$scheme.bytes"
    sync_under "$work/quiet-$scheme" env JOURNAL_WRITES_OUT="$work/quiet-$scheme.bytes" LD_PRELOAD="$journalwrites"
    diff -r "$work/source" "$work/quiet-$scheme" >"$work/diff" 2>&1 ||
        fail "untraced download over $scheme: the tree differs from the source: $(head -n 5 "$work/diff")"
    [ "$(cat "$work/quiet-$scheme.bytes")" -gt 0 ] 2>/dev/null ||
        fail "untraced download over $scheme: the journal's writes were not counted"
    awk -v n="$count" '{ printf "  journal, untraced  %8.0f bytes (%.1f 4-KiB pages)\n", $1 / n, $1 / n / 4096 }' \
        "$work/quiet-$scheme.bytes"
    curl_list "$work/source" "$work/curl-$scheme" "$work/get.cfg"
    curl_under "$work/get.cfg" strace -f -qq -y -s 0 -o "$work/curl-$scheme.trace"
    diff -r "$work/source" "$work/curl-$scheme" >"$work/diff" 2>&1 ||
        fail "curl over $scheme: the tree differs from the source: $(head -n 5 "$work/diff")"
    count "$work/curl-$scheme.trace" /nonexistent "download over $scheme, curl"
done

mkdir -p "$work/empty"
cp -a "$work/source" "$work/up"
start_server "$work/empty"
traced_sync "$work/up"
# Read back by the engine itself, untraced.
mkdir -p "$work/check"
sync_under "$work/check"
diff -r "$work/source" "$work/check" >"$work/diff" 2>&1 || fail "upload: the server's tree differs from the source: $(head -n 5 "$work/diff")"
count "$work/up.trace" "$work/up.db" "upload, parvell"

command -v valgrind >/dev/null || { echo "instructions per file: valgrind is missing"; exit 0; }
# Instructions of the process run under callgrind by the command after $1, into $1.callgrind.
instructions() {
    out=$1
    shift
    "$@" >/dev/null 2>"$out.err"
    sed -n 's/^summary: //p' "$out.callgrind"
}
# Fails unless $1 is a count of instructions; $2 names the run.
counted() { [ -n "$1" ] || fail "$2 under callgrind failed"; }
callgrind() { echo valgrind --tool=callgrind --callgrind-out-file="$1.callgrind"; }
instruction_folders=${INSTRUCTION_FOLDERS:-20}
instruction_files=$((instruction_folders * per_folder))
"$client" make-tree --folder "$work/small" --folders "$instruction_folders" --files "$per_folder" --size "$size" ||
    fail "cannot write the small tree"
per_file() { echo "$1 $2 $3" | awk '{ printf "%.2f M", ($1 - $2) / $3 / 1e6 }'; }
echo "instructions per downloaded file, $instruction_files files of $size bytes (callgrind, all threads):"
for scheme in $schemes; do
    mode=""
    [ "$scheme" = https ] && mode=tls
    start_server "$work/empty" $mode
    mkdir -p "$work/i0-$scheme"
    # shellcheck disable=SC2046 # the command's words are meant to split
    none=$(instructions "$work/i0-$scheme" sync_under "$work/i0-$scheme" $(callgrind "$work/i0-$scheme"))
    counted "$none" "the engine on an empty tree over $scheme"
    start_server "$work/small" $mode
    # curl's fixed cost: a run that fetches one of the files.
    curl_list "$work/small" "$work/ic0-$scheme" "$work/i1.cfg"
    head -n 2 "$work/i1.cfg" >"$work/i0.cfg"
    # shellcheck disable=SC2046
    curl_none=$(instructions "$work/ic0-$scheme" curl_under "$work/i0.cfg" $(callgrind "$work/ic0-$scheme"))
    counted "$curl_none" "curl fetching one file over $scheme"
    mkdir -p "$work/i1-$scheme"
    # shellcheck disable=SC2046
    all=$(instructions "$work/i1-$scheme" sync_under "$work/i1-$scheme" $(callgrind "$work/i1-$scheme"))
    counted "$all" "the engine over $scheme"
    diff -r "$work/small" "$work/i1-$scheme" >"$work/diff" 2>&1 ||
        fail "download over $scheme under callgrind: the tree differs: $(head -n 5 "$work/diff")"
    curl_list "$work/small" "$work/ic1-$scheme" "$work/i1.cfg"
    # shellcheck disable=SC2046
    curl_all=$(instructions "$work/ic1-$scheme" curl_under "$work/i1.cfg" $(callgrind "$work/ic1-$scheme"))
    counted "$curl_all" "curl over $scheme"
    diff -r "$work/small" "$work/ic1-$scheme" >"$work/diff" 2>&1 ||
        fail "curl over $scheme under callgrind: the tree differs: $(head -n 5 "$work/diff")"
    printf '  over %-5s parvell %s, curl %s\n' "$scheme" "$(per_file "$all" "$none" "$instruction_files")" \
        "$(per_file "$curl_all" "$curl_none" $((instruction_files - 1)))"
done
