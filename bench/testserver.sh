# Sourced by the benchmarks that run the test server; needs $server, $work and fail().
pid=""

# The run's folder $work, removed at the end with the server stopped; the engine's settings stay
# in it. With the scripts' fail().
use_work_folder() {
    work=$(mktemp -d)
    trap 'stop_server; rm -rf "$work"' EXIT INT TERM
    export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
    mkdir -p "$XDG_CONFIG_HOME" "$HOME"
}
fail() {
    echo "The run does not count: $1" >&2
    exit 1
}

# Starts a fresh test server with the given arguments; sets pid and base (its address).
start_test_server() {
    stop_server
    : >"$work/server.log"
    "$server" "$@" --no-log >"$work/server.log" 2>&1 &
    pid=$!
    base=""
    for _ in $(seq 1 600); do
        base=$(sed -n 's/^Serving //p' "$work/server.log")
        [ -n "$base" ] && break
        sleep 0.1
    done
    [ -n "$base" ] || fail "the test server did not start: $(cat "$work/server.log")"
    base=${base%/}
}
stop_server() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=""
    fi
}
# The requests the server saw so far.
requests() {
    before=$(grep -c '^Requests ' "$work/server.log" || true)
    kill -USR1 "$pid"
    for _ in $(seq 1 100); do
        [ "$(grep -c '^Requests ' "$work/server.log" || true)" -gt "$before" ] && break
        sleep 0.05
    done
    sed -n 's/^Requests //p' "$work/server.log" | tail -n 1
}
