#!/bin/sh
# One 1 GiB file through the client's transfer jobs beside curl doing the same against the same
# loopback test server in the same run: downloaded (the download job; curl: one GET) and
# uploaded with chunked upload v2 (curl: the client's chunks PUT one after another, then the
# MOVE). Checksums are on as the client computes them: SHA1, which the server announces and
# checks at assembly and serves with the file. The ratios are against curl alone; since the
# client also checksums, the ratio against curl followed (upload: preceded) by sha1sum is
# printed beside each. Prints MB/s, the ratios, the upload's seconds by phase (before the first
# chunk, the chunks, the server's assembly), the context switches per chunk and the client's peak
# resident memory. Beside the chunk phase: the same chunks sent by Qt's asynchronous access manager
# alone, each an open file as the body, with nothing of the client's around it; not the ceiling of
# a client on Qt (a bare socket writer reaches curl). Every answer must be right (the server's file and the
# downloaded one equal the source) before anything is printed.
# Usage: run.sh; BUILD_DIR chooses the release tree (see ../build.sh), TRANSFER_SIZE the file's
# bytes (default 1 GiB; above the client's first chunk of 100 MiB, or the upload is not chunked).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
client=$(sh "$here/../build.sh" benchtransfers)
server=$(sh "$here/../build.sh" parvell-testserver)
for tool in curl sha1sum cmp dd /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done

size=${TRANSFER_SIZE:-1073741824}
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/served" "$work/sync" "$work/chunks"
head -c "$size" /dev/urandom >"$work/served/big.bin"
cp "$work/served/big.bin" "$work/sync/up.bin"

"$server" --folder "$work/served" --checksum SHA1 --no-log >"$work/server.log" 2>&1 &
pid=$!
base=""
for _ in $(seq 1 300); do
    base=$(sed -n 's/^Serving //p' "$work/server.log")
    [ -n "$base" ] && break
    sleep 0.1
done
[ -n "$base" ] || { echo "the test server did not start"; cat "$work/server.log"; exit 1; }
base=${base%/}
files="$base/remote.php/dav/files/alice"
auth="alice:secret"

now() { date +%s.%N; }
rate() { echo "$size $1" | awk '{ printf "%.0f", $1 / $2 / 1e6 }'; }
field() { sed -n "s/^$1 //p" "$2"; }
# The file written before a timed transfer goes to disk first, so that its write-back does not
# slow whichever transfer comes next.
settle() { sync; }
seconds() { echo "$1 $2" | awk '{ print $2 - $1 }'; }
fail() {
    echo "The run does not count: $1" >&2
    exit 1
}
# The server's copy of a file must equal the source.
check_remote() {
    curl -sf -u "$auth" "$files/$1" | cmp -s - "$work/served/big.bin" || fail "the server's $1 differs from the source"
}
# Each curl answer (one status a line in $1) must be 2xx.
check_codes() {
    if grep -qv '^2[0-9][0-9]$' "$1"; then
        fail "curl, $2: answers $(tr '\n' ' ' <"$1")"
    fi
}

# Client download, of the item as discovery would have found it: size, etag, time and checksum
# from the server, read before the timing starts.
etag=$(curl -sfI -u "$auth" "$files/big.bin" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: *"\(.*\)"$/\1/p')
[ -n "$etag" ] || fail "the server sent no etag for big.bin"
source_sha1=$(sha1sum "$work/served/big.bin" | cut -d' ' -f1)
settle
"$client" download --url "$base" --folder "$work/sync" --journal "$work/download.db" --file big.bin \
    --size "$size" --etag "$etag" --mtime "$(stat -c %Y "$work/served/big.bin")" --checksum "SHA1:$source_sha1" \
    >"$work/client-download" || fail "client download: $(cat "$work/client-download")"
if grep -q '^not built' "$work/client-download"; then
    client_download=""
else
    cmp -s "$work/sync/big.bin" "$work/served/big.bin" || fail "the downloaded file differs from the source"
    client_download=$(field seconds "$work/client-download")
fi

# curl download: one GET, then the checksum of what arrived.
settle
start=$(now)
/usr/bin/time -f '%U %S' -o "$work/curl-cpu" \
    curl -s -u "$auth" -o "$work/curl.bin" -w '%{http_code}\n' "$files/big.bin" >"$work/codes"
fetched=$(now)
sha1sum "$work/curl.bin" >/dev/null
end=$(now)
check_codes "$work/codes" download
cmp -s "$work/curl.bin" "$work/served/big.bin" || fail "curl's download differs from the source"
curl_download=$(seconds "$start" "$fetched")
curl_download_sha1=$(seconds "$start" "$end")
rm -f "$work/curl.bin" "$work/sync/big.bin"

# Client upload, chunked v2.
settle
"$client" upload --url "$base" --folder "$work/sync" --journal "$work/upload.db" --file up.bin \
    >"$work/client-upload" || fail "client upload: $(cat "$work/client-upload")"
check_remote up.bin
curl -sf -u "$auth" -X DELETE -o /dev/null "$files/up.bin" || fail "could not delete up.bin"
client_upload=$(field seconds "$work/client-upload")
chunks=$(field chunks "$work/client-upload")

# curl upload: the same chunks, cut beforehand so that curl reads files as the client does.
set -- $chunks
offset=0
index=1
transfer=$((100000 + $$ % 100000))
folder="$base/remote.php/dav/uploads/alice/$transfer"
destination="$files/curl.bin"
requests="-X MKCOL -H QM-Total-Length:$size -H Destination:$destination $folder"
for chunk in "$@"; do
    name=$(printf '%05d' "$index")
    dd if="$work/sync/up.bin" of="$work/chunks/$name" bs=4M iflag=skip_bytes,count_bytes skip="$offset" \
        count="$chunk" status=none
    requests="$requests --next -u $auth -o /dev/null -w %{http_code}\\n -H Expect: -T $work/chunks/$name \
-H QM-Chunk-Offset:$offset -H QM-Total-Length:$size -H Destination:$destination $folder/$name"
    offset=$((offset + chunk))
    index=$((index + 1))
done
[ "$offset" -eq "$size" ] || fail "the client's chunks add up to $offset bytes"
mtime=$(stat -c %Y "$work/sync/up.bin")
settle
start=$(now)
checksum=$(sha1sum "$work/sync/up.bin" | cut -d' ' -f1)
summed=$(now)
# shellcheck disable=SC2086 # the words of the request list are meant to split
/usr/bin/time -f '%w' -o "$work/curl-switches" curl -s -u "$auth" -o /dev/null -w '%{http_code}\n' $requests \
    >"$work/codes"
sent=$(now)
curl -s -u "$auth" -o /dev/null -w '%{http_code}\n' -X MOVE -H "Destination: /remote.php/dav/files/alice/curl.bin" \
    -H "QM-Checksum: SHA1:$checksum" -H "QM-Total-Length: $size" -H "X-QM-Mtime: $mtime" "$folder/.file" \
    >>"$work/codes"
end=$(now)
check_codes "$work/codes" upload
[ "$(wc -l <"$work/codes")" -eq $(($# + 2)) ] || fail "curl, upload: $(wc -l <"$work/codes") answers"
check_remote curl.bin

# Qt's access manager with a file body: the same chunk files, one asynchronous PUT each from an
# open file, in a folder of their own made and assembled by curl.
folder="$base/remote.php/dav/uploads/alice/$((transfer + 1))"
destination="$files/qt.bin"
curl -sf -u "$auth" -o /dev/null -X MKCOL -H "QM-Total-Length: $size" -H "Destination: $destination" "$folder" ||
    fail "could not make the folder of Qt's chunks"
settle
"$client" qt-put --url "$folder" --destination "$destination" "$work"/chunks/* >"$work/qt-upload" ||
    fail "Qt's chunks: $(cat "$work/qt-upload")"
curl -sf -u "$auth" -o /dev/null -X MOVE -H "Destination: /remote.php/dav/files/alice/qt.bin" \
    -H "QM-Checksum: SHA1:$checksum" -H "QM-Total-Length: $size" -H "X-QM-Mtime: $mtime" "$folder/.file" ||
    fail "could not assemble Qt's chunks"
check_remote qt.bin
qt_chunks=$(field seconds "$work/qt-upload")
curl_upload=$(seconds "$summed" "$end")
curl_upload_sha1=$(seconds "$start" "$end")
curl_sha1=$(seconds "$start" "$summed")
curl_chunks=$(seconds "$summed" "$sent")
curl_move=$(seconds "$sent" "$end")

ratio() { echo "$1 $2" | awk '{ printf "%.2f", $2 / $1 }'; }
label() { echo "$size" | awk '{ if ($1 == 1073741824) print "1 GiB"; else printf "%.0f MiB\n", $1 / 1048576 }'; }
row() { printf '%-34s %8s %8s %7s\n' "$@"; }
row "$(label), loopback test server" parvell curl ratio
if [ -n "$client_download" ]; then
    row "download, MB/s" "$(rate "$client_download")" "$(rate "$curl_download")" \
        "$(ratio "$client_download" "$curl_download")"
    row "  beside curl, then sha1sum" "" "$(rate "$curl_download_sha1")" \
        "$(ratio "$client_download" "$curl_download_sha1")"
else
    row "download, MB/s" "-" "$(rate "$curl_download")" "-"
    echo "download: not built in this tree"
fi
row "upload (chunked v2), MB/s" "$(rate "$client_upload")" "$(rate "$curl_upload")" \
    "$(ratio "$client_upload" "$curl_upload")"
row "  beside sha1sum, then curl" "" "$(rate "$curl_upload_sha1")" "$(ratio "$client_upload" "$curl_upload_sha1")"
# Where each side's upload time goes: the client checksums the file and creates the upload
# folder before its first chunk (curl: sha1sum; its folder request goes with the chunks), then
# sends the chunks, then waits for the server's assembly.
first=$(field first_chunk_seconds "$work/client-upload")
move=$(field move_seconds "$work/client-upload")
if [ -n "$first" ] && [ -n "$move" ]; then
    decimals() { printf '%.2f' "$1"; }
    row "  seconds before the first chunk" "$(decimals "$first")" "$(decimals "$curl_sha1")" ""
    row "  seconds of the chunks" "$(decimals "$(seconds "$first" "$move")")" "$(decimals "$curl_chunks")" \
        "$(ratio "$(seconds "$first" "$move")" "$curl_chunks")"
    row "    Qt access manager, file bodies" "$(decimals "$qt_chunks")" "" "$(ratio "$qt_chunks" "$curl_chunks")"
    row "  seconds of the assembly" "$(decimals "$(seconds "$move" "$client_upload")")" "$(decimals "$curl_move")" ""
fi
# The process's voluntary context switches while the chunks go out, per chunk: the client's
# network thread waits for every block of a body that its job's thread hands over.
switches=$(field chunk_context_switches "$work/client-upload")
if [ -n "$switches" ]; then
    per_chunk() { echo "$1 $2" | awk '{ printf "%.0f", $1 / $2 }'; }
    row "  context switches per chunk" "$(per_chunk "$switches" $#)" \
        "$(per_chunk "$(tail -n 1 "$work/curl-switches")" $#)" ""
    row "    Qt access manager, file bodies" "$(per_chunk "$(field chunk_context_switches "$work/qt-upload")" $#)" "" ""
fi
# Seconds of CPU, which the machine's load changes less than the rates: the job's thread alone
# (it writes the file) and the whole client, beside curl's user and system time.
cpu() {
    echo "CPU seconds of the client, $1: job's thread $(field job_thread_cpu_seconds "$2")," \
        "process $(field process_cpu_seconds "$2")"
}
if [ -n "$client_download" ]; then
    echo "peak memory of the client, download: $(($(field maxrss_kib "$work/client-download") / 1024)) MiB"
    cpu download "$work/client-download"
    echo "bytes the client read beyond the body, download: $(field read_beyond_body_bytes "$work/client-download")"
    echo "CPU seconds of curl, download: $(awk '{ print $1 + $2 }' "$work/curl-cpu")"
fi
echo "peak memory of the client, upload: $(($(field maxrss_kib "$work/client-upload") / 1024)) MiB"
cpu upload "$work/client-upload"
echo "upload chunks (bytes): $chunks"
