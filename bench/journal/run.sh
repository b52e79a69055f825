#!/bin/sh
# Builds the journal benchmark in release mode and prints each operation beside plain sqlite3.
set -eu
bin=$(sh "$(dirname "$0")/../build.sh" benchjournal)

json="${bin}.json"
"$bin" --benchmark_out="$json" --benchmark_out_format=json "$@"

python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def find(prefix):
    return next((b for n, b in runs.items() if n.startswith(prefix)), None)
print("\n%-18s %11s %11s %6s   %11s %11s %6s" % ("operation", "journal ms", "sqlite3 ms", "ratio",
                                                 "journal cpu", "sqlite3 cpu", "ratio"))
for op in ("SetFileRecord", "GetFileRecord", "ListFilesInPath", "GetFilesBelowPath"):
    j, r = find("BM_Journal_" + op), find("BM_Raw_" + op)
    if j and r:
        print("%-18s %11.2f %11.2f %5.2fx   %11.2f %11.2f %5.2fx" % (
            op, j["real_time"], r["real_time"], j["real_time"] / r["real_time"],
            j["cpu_time"], r["cpu_time"], j["cpu_time"] / r["cpu_time"]))
PY
