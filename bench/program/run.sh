#!/bin/sh
# The real program's initial sync beside the engine's benchmark driver (bench/sync's benchsync)
# on the same tree, from the same loopback test server, in the same run: for each size (default
# 10 000 and 30 000 files of 4 KiB, ten a folder) the driver syncs the tree into a folder of its
# own, then the program, offscreen with its tray and activity list, in a private D-Bus session
# with gnome-keyring, set up from the command line with one sync folder on the server's root
# and the default list of names left out.
# Both log as the client does by default (to a file). The program's time runs from its start to
# the last file being in place, its CPU time is read at that moment; both trees must equal the
# source byte for byte before anything is printed. Goals: the program's time at most 1.2x the
# driver's at the largest size, its CPU per file flat (at most 1.2x) from the smallest to it.
# Usage: run.sh; BUILD_DIR chooses the release tree (see ../build.sh); PROGRAM_SIZES the file
# counts (multiples of 10), SIZE the file size; PROGRAM runs another build of the program instead
# (one made before a change, to compare in the same conditions).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program=${PROGRAM:-$(sh "$here/../build.sh" parvell)}
server=$(sh "$here/../build.sh" parvell-testserver)
client=$(sh "$here/../build.sh" benchsync)
for tool in curl diff python3 dbus-run-session gnome-keyring-daemon /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
sizes=${PROGRAM_SIZES:-10000 30000}
size=${SIZE:-4096}

. "$here/../testserver.sh"
use_work_folder
results="$work/results"
: >"$results"
# The program keeps its journal and the watcher's probe file in the folder; nothing else may differ.
same_tree() {
    diff -r -x '.sync_*.db' -x '.sync_*.db-*' -x .parvell-watcher-test "$1" "$2" >"$work/diff" 2>&1 ||
        fail "$3: the tree differs from the source: $(head -n 5 "$work/diff")"
}

# Starts the program set up for the server at $base, syncing into $1, and waits until the $2
# files of the tree are there; prints its seconds from start and its CPU seconds then.
run_program() {
    home="$work/program-$2"
    mkdir -p "$home/home" "$home/config/Parvell" "$home/data" "$home/cache" "$home/runtime"
    chmod 700 "$home/runtime"
    # The names every folder leaves out, as an installed program's first start leaves them in the
    # user's list; run from the build tree it finds no system list, and would take the engine's
    # own temporary downloads for changes of the user's.
    cp "$here/../../src/gui/folders/sync-exclude.lst" "$home/config/Parvell/sync-exclude.lst"
    # A runtime folder of its own: the instance lock there keeps another program on this machine
    # from taking this one's place.
    HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen dbus-run-session -- sh -c '
        printf %s bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        printf %s secret | "$0" --serverurl "$1" --userid alice --localdirpath "$2" --apppasswordfile - \
            >"$4.setup" 2>&1 || { echo "setup failed: $(tail -n 5 "$4.setup")" >&2; exit 1; }
        exec python3 - "$0" "$2" "$3" "$4" <<"PY"
import os, subprocess, sys, time
program, folder, count, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
tick = os.sysconf("SC_CLK_TCK")
def cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
def present():
    # Files the sync has put in place; its temporary files start with a dot.
    n = 0
    for d, _, files in os.walk(folder):
        n += sum(1 for f in files if not f.startswith("."))
    return n
start = time.monotonic()
p = subprocess.Popen([program, "--background"], stdout=open(log, "w"), stderr=subprocess.STDOUT)
done = None
while time.monotonic() - start < 1800 and p.poll() is None:
    if present() >= count:
        done = time.monotonic() - start
        used = cpu(p.pid)
        break
    time.sleep(0.1)
p.terminate()
p.wait()
if done is None:
    sys.exit("the program did not sync %d files: %d are there" % (count, present()))
print("%.3f %.3f" % (done, used))
PY
    ' "$program" "$base" "$1" "$2" "$work/program-$2.log"
}

for n in $sizes; do
    rm -rf "$work/source" "$work/driver.d" "$work/program.d"
    "$client" make-tree --folder "$work/source" --folders $((n / 10)) --files 10 --size "$size" ||
        fail "cannot write the source tree"
    [ "$(find "$work/source" -type f | wc -l)" -eq "$n" ] || fail "the source tree is incomplete"
    start_test_server --folder "$work/source"
    curl -sf -u alice:secret -H 'OCS-APIRequest: true' -o "$work/capabilities.json" \
        "$base/ocs/v1.php/cloud/capabilities?format=json" || fail "no capabilities from the server"

    mkdir -p "$work/driver.d"
    /usr/bin/time -f '%e %U %S' -o "$work/driver.time" "$client" sync --url "$base" \
        --capabilities "$work/capabilities.json" --folder "$work/driver.d" --journal "$work/driver.db" \
        --log-dir "$work/driver-logs" >"$work/driver.out" 2>&1 || fail "the driver failed: $(tail -n 5 "$work/driver.out")"
    same_tree "$work/source" "$work/driver.d" "the driver, $n files"
    [ "$(sed -n 's/^completed //p' "$work/driver.out")" -ge "$n" ] || fail "the driver, $n files: too few items"
    driver=$(awk '{ printf "%s %.3f", $1, $2 + $3 }' "$work/driver.time")

    mkdir -p "$work/program.d"
    figures=$(run_program "$work/program.d" "$n") || fail "the program, $n files"
    same_tree "$work/source" "$work/program.d" "the program, $n files"
    echo "$n $driver $figures" >>"$results"
    rm -rf "$work/driver.d" "$work/driver.db" "$work/driver-logs" "$work/program-$n" "$work/program.d"
done
stop_server

printf '%-8s %-8s %9s %13s %9s\n' files "" seconds "CPU seconds" "ms/file"
awk '{
    printf "%-8s %-8s %9.2f %13.2f %9.3f\n", $1, "driver", $2, $3, $3 * 1000 / $1
    printf "%-8s %-8s %9.2f %13.2f %9.3f\n", "", "program", $4, $5, $5 * 1000 / $1
}' "$results"
echo "($size bytes a file, ten a folder; program: from its start to the last file in place, offscreen with its tray)"
awk '
    NR == 1 { first = $5 / $1; firstN = $1 }
    { ratio = $4 / $2; last = $5 / $1; lastN = $1
      printf "%d files: the program takes %.2fx the driver'"'"'s time\n", $1, ratio }
    END {
        printf "at %d files %.2fx the driver'"'"'s time (%s at <= 1.2)\n", lastN, ratio, ratio <= 1.2 ? "met" : "missed"
        flat = last / first
        printf "CPU per file from %d to %d files: %.2fx (%s at <= 1.2)\n", firstN, lastN, flat, flat <= 1.2 ? "met" : "missed"
    }' "$results"
