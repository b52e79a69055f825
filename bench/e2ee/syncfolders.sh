# Sourced by the encryption benchmarks after ../testserver.sh; needs $folders_bin and $work.
# Syncs by the client's engine into a plain folder and an encrypted one of a fresh server.

# Serves an empty tree with end-to-end encryption from a fresh test server; sets pid and conn
# (the arguments that reach it). SERVER_ARGS are more arguments for the server.
start_server() {
    mkdir -p "$work/empty"
    start_test_server --folder "$work/empty" --e2ee 2.0 ${SERVER_ARGS:-}
    curl -sf -u alice:secret -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
        "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"
    # No spaces in them: mktemp's path.
    conn="--url $base --capabilities $work/capabilities.json --keys $work/keys"
}

value() { sed -n "s/^$1 //p" "$2"; }

# A key pair for the user in $work/keys, signed by a server started for it alone.
make_keys() {
    start_server
    mkdir -m 700 "$work/keys"
    # shellcheck disable=SC2086 # $conn is meant to split
    "$folders_bin" make-keys $conn >"$work/keys.out" 2>&1 || fail "no keys: $(cat "$work/keys.out")"
    stop_server
}

# A sync root with an empty plain folder and an empty encrypted one, made as a user does: both
# synced, then the one encrypted. Sets root and journal.
prepare() {
    start_server
    rm -rf "$work/root" "$work/journal.db"
    mkdir -p "$work/root/plain" "$work/root/enc"
    root="$work/root"
    journal="$work/journal.db"
    # shellcheck disable=SC2086
    "$folders_bin" make-keys $conn >"$work/keys.out" 2>&1 || fail "no keys: $(cat "$work/keys.out")"
    # shellcheck disable=SC2086
    "$folders_bin" sync $conn --folder "$root" --journal "$journal" >"$work/first.out" 2>&1 ||
        fail "the first sync: $(cat "$work/first.out")"
    # shellcheck disable=SC2086
    "$folders_bin" encrypt $conn --folder "$root" --journal "$journal" --path enc >"$work/encrypt.out" 2>&1 ||
        fail "encrypting the folder: $(cat "$work/encrypt.out")"
    # shellcheck disable=SC2086
    "$folders_bin" sync $conn --folder "$root" --journal "$journal" >"$work/second.out" 2>&1 ||
        fail "the sync after the encryption: $(cat "$work/second.out")"
}
# Copies folder $1's files into the root's folder $2, syncs; sets seconds, sent (requests) and
# peak_kib (the sync's peak memory). Then syncs once more, unmeasured.
sync_into() {
    cp -a "$1"/. "$root/$2/"
    r0=$(requests)
    # shellcheck disable=SC2086
    "$folders_bin" sync $conn --folder "$root" --journal "$journal" >"$work/sync-$2.out" 2>&1 ||
        fail "the sync into $2: $(cat "$work/sync-$2.out")"
    sent=$(($(requests) - r0))
    seconds=$(value seconds "$work/sync-$2.out")
    peak_kib=$(value maxrss_kib "$work/sync-$2.out")
    count=$(find "$1" -type f | wc -l)
    [ "$(value completed "$work/sync-$2.out")" -ge "$count" ] || fail "the sync into $2: too few items"
    # The folder changed on the server since the sync listed it: the next sync lists it again,
    # all its entries at once. That sync is run here, unmeasured, so that the next measured sync
    # pays for its own folder only.
    # shellcheck disable=SC2086
    "$folders_bin" sync $conn --folder "$root" --journal "$journal" >"$work/settle-$2.out" 2>&1 ||
        fail "the sync after the one into $2: $(cat "$work/settle-$2.out")"
}
check() {
    # shellcheck disable=SC2086
    "$folders_bin" check $conn --folder "$root" --path "$@" >"$work/check.out" 2>&1 ||
        fail "on the server: $(cat "$work/check.out")"
}

# Syncs folder $1's files into the plain folder, then into the encrypted one, of a fresh sync
# root (see prepare) and checks both on the server; sets plain_s, plain_r, plain_kib, enc_s,
# enc_r and enc_kib.
sync_both() {
    prepare
    sync_into "$1" plain
    plain_s=$seconds
    plain_r=$sent
    plain_kib=$peak_kib
    sync_into "$1" enc
    enc_s=$seconds
    enc_r=$sent
    enc_kib=$peak_kib
    check plain
    check enc --encrypted
}
