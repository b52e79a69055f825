#!/bin/sh
# Sync runs of the client's engine beside rclone (copy/sync against the server's WebDAV tree)
# and curl (the same files, fetched or sent one request each), all with the same number of
# parallel transfers against the loopback test server in the same run:
#   - initial download of 10 000 files of 4 KiB in 1 000 folders;
#   - initial upload of the same, to an empty server;
#   - a sync when nothing changed, on a tree of 100 000 files (rclone: a sync with nothing to do).
# Prints time, files/s, the requests the server saw and peak resident memory per item (above the
# process's baseline), with the ratios. The engine runs twice each time: with its info and
# warning lines off, and logging as the client does by default (to a log file). rclone's WebDAV
# back end waits between calls (its pacer): off where rclone has the flag for it, else the
# least time the pause takes is printed beside its rows. Every answer must be right (the trees
# equal the source, a sync with nothing to do changes nothing) before anything is printed. Then
# counts.sh prints the system calls and journal bytes per file, which the load does not change.
# Usage: run.sh; BUILD_DIR chooses the release tree (see ../build.sh); FOLDERS, FILES, SIZE shape
# the small tree and BIG_FOLDERS the unchanged one (10 files a folder); BENCHSYNC runs another
# build of the engine's benchmark instead (one made before a change, to compare in the same conditions).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
client=${BENCHSYNC:-$(sh "$here/../build.sh" benchsync)}
server=$(sh "$here/../build.sh" parvell-testserver)
for tool in curl rclone diff /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

folders=${FOLDERS:-1000}
per_folder=${FILES:-10}
size=${SIZE:-4096}
big_folders=${BIG_FOLDERS:-10000}
count=$((folders * per_folder))
big_count=$((big_folders * 10))
# The engine's parallel network jobs (its default), given to the others as well.
parallel=6
auth="alice:secret"

. "$here/../testserver.sh"
use_work_folder
now() { date +%s.%N; }

# Serves folder $1 from a fresh test server; sets pid, base, files and rclone's remote.
start_server() {
    start_test_server --folder "$1"
    files="$base/remote.php/dav/files/alice"
    export RCLONE_CONFIG_PV_TYPE=webdav RCLONE_CONFIG_PV_URL="$files" RCLONE_CONFIG_PV_VENDOR=other \
        RCLONE_CONFIG_PV_USER=alice RCLONE_CONFIG_PV_PASS="$rclone_pass"
    curl -sf -u "$auth" -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
        "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"
    # The engine's arguments but for the folder and journal (no spaces in them: mktemp's path).
    engine="--url $base --capabilities $work/capabilities.json --folder"
}

# Runs a command under /usr/bin/time; sets seconds, peak (KiB) and sent (server requests).
measure() {
    out=$1
    shift
    r0=$(requests)
    start=$(now)
    /usr/bin/time -f '%M' -o "$out.rss" "$@" >"$out" 2>&1 || fail "$* failed: $(tail -n 5 "$out")"
    end=$(now)
    r1=$(requests)
    seconds=$(echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }')
    peak=$(tail -n 1 "$out.rss")
    sent=$((r1 - r0))
}
# Peak memory of a tool doing nothing, KiB: the baseline subtracted from its runs.
idle_rss() {
    /usr/bin/time -f '%M' -o "$work/idle.rss" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/idle.rss"
}

# The engine's own report: the baseline before its run, the peak after it.
engine_memory() {
    echo "$(sed -n 's/^maxrss_kib //p' "$1") $(sed -n 's/^baseline_kib //p' "$1")" | awk '{ print $1 - $2 }'
}
# A curl config fetching (get) or sending (put) every file of the tree below folder $2.
curl_list() {
    (cd "$2" && find . -type f | sed 's|^\./||' | sort) | while read -r path; do
        if [ "$1" = get ]; then
            printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$files" "$path" "$3" "$path"
        else
            printf 'url = "%s/%s"\nupload-file = "%s/%s"\n' "$files" "$path" "$2" "$path"
        fi
    done
}
curl_mkcol_list() {
    (cd "$1" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) | while read -r path; do
        printf 'url = "%s/%s"\nrequest = "MKCOL"\noutput = "/dev/null"\n' "$files" "$path"
    done
}
curl_parallel() {
    curl -s --no-progress-meter -u "$auth" -Z --parallel-max "$parallel" --create-dirs -w '%{http_code}\n' -K "$1"
}
# Each curl answer (one status a line in $1) must be 2xx, $2 of them.
check_codes() {
    if grep -qv '^2[0-9][0-9]$' "$1" || [ "$(wc -l <"$1")" -ne "$2" ]; then
        fail "curl, $3: $(wc -l <"$1") answers, not 2xx: $(grep -v '^2[0-9][0-9]$' "$1" | sort | uniq -c | tr '\n' ' ')"
    fi
}
same_tree() { diff -r "$1" "$2" >"$work/diff" 2>&1 || fail "$3: the tree differs from the source: $(head -n 5 "$work/diff")"; }
# The server's tree must equal folder $1: every file fetched back by curl.
check_server() {
    rm -rf "$work/check"
    curl_list get "$1" "$work/check" >"$work/check.cfg"
    curl_parallel "$work/check.cfg" >"$work/check.codes"
    check_codes "$work/check.codes" "$count" "reading back $2"
    same_tree "$1" "$work/check" "$2, on the server"
}

rclone_pass=$(rclone obscure secret)
rclone_flags="--transfers $parallel --checkers $parallel --retries 1 --low-level-retries 1 -v"
# The pacer's least pause between two calls of the WebDAV back end, in ms (rclone's default),
# while rclone cannot turn it off.
pacer_ms=10
if rclone help flags 2>/dev/null | grep -q -- '--webdav-pacer-min-sleep'; then
    rclone_flags="$rclone_flags --webdav-pacer-min-sleep 0"
    pacer_ms=0
fi
rclone_idle=$(idle_rss rclone version)
curl_idle=$(idle_rss curl --version)

"$client" make-tree --folder "$work/source" --folders "$folders" --files "$per_folder" --size "$size" ||
    fail "cannot write the source tree"
[ "$(find "$work/source" -type f | wc -l)" -eq "$count" ] || fail "the source tree is incomplete"

# One result line: name, seconds, requests, peak KiB above the baseline, items. An idle process
# may peak above a busy one by a few pages: no less than 0.
results="$work/results"
: >"$results"
record() { echo "$1 $2 $3 $4 $5" | awk '{ if ($4 < 0) $4 = 0; print }' >>"$results"; }

# Initial download.
mkdir -p "$work/engine-down.d" "$work/engine-big.d"
start_server "$work/source"
# shellcheck disable=SC2086 # $engine and the flags are meant to split
measure "$work/engine-down" "$client" sync $engine "$work/engine-down.d" --journal "$work/engine-down.db"
same_tree "$work/source" "$work/engine-down.d" "parvell, download"
[ "$(sed -n 's/^completed //p' "$work/engine-down")" -ge "$count" ] || fail "parvell, download: too few items"
record parvell-down "$seconds" "$sent" "$(engine_memory "$work/engine-down")" "$count"

mkdir -p "$work/engine-down-log.d" "$work/logs"
# shellcheck disable=SC2086
measure "$work/engine-down-log" "$client" sync $engine "$work/engine-down-log.d" --journal "$work/engine-down-log.db" \
    --log-dir "$work/logs/down"
same_tree "$work/source" "$work/engine-down-log.d" "parvell with logging, download"
[ "$(sed -n 's/^completed //p' "$work/engine-down-log")" -ge "$count" ] || fail "parvell with logging, download: too few items"
[ -n "$(find "$work/logs/down" -type f -size +0)" ] || fail "parvell with logging, download: nothing logged"
record parvell-down-log "$seconds" "$sent" "$(engine_memory "$work/engine-down-log")" "$count"

# shellcheck disable=SC2086
measure "$work/rclone-down" rclone copy $rclone_flags pv: "$work/rclone-down.d"
same_tree "$work/source" "$work/rclone-down.d" "rclone, download"
record rclone-down "$seconds" "$sent" "$((peak - rclone_idle))" "$count"

curl_list get "$work/source" "$work/curl-down.d" >"$work/get.cfg"
measure "$work/curl-down" curl -s --no-progress-meter -u "$auth" -Z --parallel-max "$parallel" --create-dirs \
    -w '%{http_code}\n' -K "$work/get.cfg"
check_codes "$work/curl-down" "$count" download
same_tree "$work/source" "$work/curl-down.d" "curl, download"
record curl-down "$seconds" "$sent" "$((peak - curl_idle))" "$count"

# Initial upload, each to an empty server of its own.
mkdir -p "$work/empty"
cp -a "$work/source" "$work/engine-up.d"
start_server "$work/empty"
# shellcheck disable=SC2086
measure "$work/engine-up" "$client" sync $engine "$work/engine-up.d" --journal "$work/engine-up.db"
record parvell-up "$seconds" "$sent" "$(engine_memory "$work/engine-up")" "$count"
check_server "$work/source" "parvell, upload"

cp -a "$work/source" "$work/engine-up-log.d"
start_server "$work/empty"
# shellcheck disable=SC2086
measure "$work/engine-up-log" "$client" sync $engine "$work/engine-up-log.d" --journal "$work/engine-up-log.db" \
    --log-dir "$work/logs/up"
record parvell-up-log "$seconds" "$sent" "$(engine_memory "$work/engine-up-log")" "$count"
check_server "$work/source" "parvell with logging, upload"

start_server "$work/empty"
# shellcheck disable=SC2086
measure "$work/rclone-up" rclone copy $rclone_flags "$work/source" pv:
record rclone-up "$seconds" "$sent" "$((peak - rclone_idle))" "$count"
check_server "$work/source" "rclone, upload"

start_server "$work/empty"
curl_mkcol_list "$work/source" >"$work/mkcol.cfg"
curl_list put "$work/source" >"$work/put.cfg"
each="curl -s --no-progress-meter -u $auth -Z --parallel-max $parallel -w '%{http_code}\n' -K"
measure "$work/curl-up" sh -c "$each $work/mkcol.cfg && $each $work/put.cfg"
check_codes "$work/curl-up" "$((count + folders))" upload
record curl-up "$seconds" "$sent" "$((peak - curl_idle))" "$count"
check_server "$work/source" "curl, upload"

# A sync with nothing to do on the large tree: the engine's first run (not timed) brings it
# down; rclone starts from a copy with the same times.
rm -rf "$work/engine-down.d" "$work/rclone-down.d" "$work/curl-down.d" "$work/engine-up.d" "$work/check" \
    "$work/engine-down-log.d" "$work/engine-up-log.d"
"$client" make-tree --folder "$work/big" --folders "$big_folders" --files 10 --size "$size" ||
    fail "cannot write the large tree"
start_server "$work/big"
# shellcheck disable=SC2086
"$client" sync $engine "$work/engine-big.d" --journal "$work/engine-big.db" >"$work/engine-big-first" ||
    fail "parvell, first sync of the large tree: $(cat "$work/engine-big-first")"
cp -a "$work/big" "$work/rclone-big.d"
# shellcheck disable=SC2086
measure "$work/engine-same" "$client" sync $engine "$work/engine-big.d" --journal "$work/engine-big.db"
[ "$(sed -n 's/^completed //p' "$work/engine-same")" -eq 0 ] || fail "parvell, nothing changed: items were propagated"
same_tree "$work/big" "$work/engine-big.d" "parvell, nothing changed"
record parvell-same "$seconds" "$sent" "$(engine_memory "$work/engine-same")" "$big_count"

# shellcheck disable=SC2086
measure "$work/engine-same-log" "$client" sync $engine "$work/engine-big.d" --journal "$work/engine-big.db" \
    --log-dir "$work/logs/same"
[ "$(sed -n 's/^completed //p' "$work/engine-same-log")" -eq 0 ] ||
    fail "parvell with logging, nothing changed: items were propagated"
same_tree "$work/big" "$work/engine-big.d" "parvell with logging, nothing changed"
record parvell-same-log "$seconds" "$sent" "$(engine_memory "$work/engine-same-log")" "$big_count"

# shellcheck disable=SC2086
measure "$work/rclone-same" rclone sync $rclone_flags pv: "$work/rclone-big.d"
if grep -q 'Copied\|Deleted\|Updated' "$work/rclone-same"; then
    fail "rclone, nothing changed: it transferred $(grep -c 'Copied\|Deleted\|Updated' "$work/rclone-same") files"
fi
same_tree "$work/big" "$work/rclone-big.d" "rclone, nothing changed"
record rclone-same "$seconds" "$sent" "$((peak - rclone_idle))" "$big_count"
stop_server

# Figures.
get() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$results"; }
rate() { echo "$1 $2" | awk '{ printf "%.0f", $2 / $1 }'; }
per_item() { echo "$1 $2" | awk '{ printf "%.2f", $1 * 1.024 / $2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }
row() {
    printf '%-14s %-8s %9s %8s %9s %11s\n' "$1" "$2" "$(get "$3" 2)" "$(rate "$(get "$3" 2)" "$(get "$3" 5)")" \
        "$(get "$3" 3)" "$(per_item "$(get "$3" 4)" "$(get "$3" 5)")"
}
printf '%-14s %-8s %9s %8s %9s %11s\n' "" "" seconds files/s requests "kB/item"
row "download" parvell parvell-down
row "" "+logging" parvell-down-log
row "" rclone rclone-down
row "" curl curl-down
row "upload" parvell parvell-up
row "" "+logging" parvell-up-log
row "" rclone rclone-up
row "" curl curl-up
row "nothing to do" parvell parvell-same
row "" "+logging" parvell-same-log
row "" rclone rclone-same
echo "($count files of $size bytes in $folders folders; unchanged tree $big_count files; $parallel in parallel;"
echo " memory: peak resident above the process's baseline, engine before its run, others idle;"
echo " parvell: info and warning lines off, +logging: the client's default logging, to a file)"
if [ "$pacer_ms" -gt 0 ]; then
    # Calls start at least the pause apart, whatever runs in parallel.
    pause() { echo "$1 $pacer_ms" | awk '{ printf "%.1f", ($1 > 1 ? ($1 - 1) * $2 / 1000 : 0) }'; }
    echo "rclone $(rclone version | sed -n '1s/^rclone //p') cannot turn off its pacer (--webdav-pacer-min-sleep): its calls \
start at least $pacer_ms ms apart, at least $(pause "$(get rclone-down 3)") s of its download, \
$(pause "$(get rclone-up 3)") s of its upload and $(pause "$(get rclone-same 3)") s of its sync with nothing to do"
fi

down_vs_curl=$(ratio "$(rate "$(get parvell-down 2)" "$count")" "$(rate "$(get curl-down 2)" "$count")")
down_log_vs_curl=$(ratio "$(rate "$(get parvell-down-log 2)" "$count")" "$(rate "$(get curl-down 2)" "$count")")
down_vs_rclone=$(ratio "$(rate "$(get parvell-down 2)" "$count")" "$(rate "$(get rclone-down 2)" "$count")")
up_vs_down=$(ratio "$(get parvell-up 2)" "$(get parvell-down 2)")
same_vs_rclone=$(ratio "$(get parvell-same 2)" "$(get rclone-same 2)")
verdict() { echo "$1" | awk -v goal="$2" -v op="$3" '{ ok = (op == ">=" ? $1 >= goal : $1 <= goal); print (ok ? "met" : "missed") }'; }
echo "download files/s: ${down_vs_curl}x curl ($(verdict "$down_vs_curl" 0.5 '>=') at >= 0.5), ${down_vs_rclone}x rclone;"
echo "  with the default logging ${down_log_vs_curl}x curl ($(verdict "$down_log_vs_curl" 0.5 '>=') at >= 0.5)"
echo "upload time: ${up_vs_down}x the download's ($(verdict "$up_vs_down" 2 '<=') at <= 2)"
same_requests=$(get parvell-same 3)
echo "nothing to do: $same_requests requests ($(verdict "$same_requests" 1 '<=') at 1), time ${same_vs_rclone}x rclone's \
($(verdict "$same_vs_rclone" 0.2 '<=') at <= 0.2)"
worst=$(awk '$1 ~ /^parvell/ && $1 !~ /-log$/ { v = $4 * 1.024 / $5; if (v > m) m = v } END { printf "%.2f", m }' "$results")
echo "engine memory, logging off: at most $worst kB/item ($(verdict "$worst" 0.5 '<=') at <= 0.5)"

# The counts that do not depend on the machine's load, on a tree of their own.
echo
sh "$here/counts.sh"
