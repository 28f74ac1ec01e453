#!/usr/bin/env bash
# Two builds of xwdtool against each other on the pictures of scripts/bench_png.sh: for each
# picture and core list, `xwdtool convert in.xwd out.png` of both in one hyperfine run (a
# warm-up, then RUNS runs each, interleaved by hyperfine's order), and whether their PNGs are
# the same bytes. Prints Markdown table rows: picture, cores, median wall ms before and after
# and their ratio, mean CPU ms (user + system) before and after and their ratio, the after
# PNG's size, identical or not, the load average.
#
# usage: scripts/bench_png_ab.sh BEFORE_BUILD AFTER_BUILD
# environment: BENCH_DIR (the pictures, as scripts/bench_png.sh makes them; required),
#              CORES (taskset core lists, default "8-14 9"), RUNS (default 5),
#              PICTURES (names, default every .xwd in BENCH_DIR), LOCK (a file to flock
#              around each run, default /tmp/bench.lock; empty: none)
set -euo pipefail

[[ $# -eq 2 ]] || { sed -n '2,14p' "$0" >&2; exit 2; }
before=$1/bin/xwdtool after=$2/bin/xwdtool
dir=${BENCH_DIR:?BENCH_DIR: the folder of pictures that scripts/bench_png.sh made}
for p in "$before" "$after" hyperfine taskset python3; do
    command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 2; }
done
if [[ -z ${PICTURES:-} ]]; then
    PICTURES=
    for f in "$dir"/*.xwd; do PICTURES+=" $(basename "$f" .xwd)"; done
fi
pictures=$PICTURES
lock=${LOCK-/tmp/bench.lock}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "| picture | cores | before ms | after ms | wall ratio | before CPU | after CPU | CPU ratio | bytes after | same bytes | load |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|---:|"
for cores in ${CORES:-8-14 9}; do
    for pic in $pictures; do
        in=$dir/$pic.xwd
        [[ -s $in ]] || { echo "missing $in" >&2; exit 2; }
        run=(taskset -c "$cores" hyperfine -N -w 1 -r "${RUNS:-5}" --export-json "$out/run.json"
             "$before convert $in $out/before.png" "$after convert $in $out/after.png")
        if [[ -n $lock ]]; then flock "$lock" "${run[@]}" > /dev/null; else "${run[@]}" > /dev/null; fi
        same=no
        cmp -s "$out/before.png" "$out/after.png" && same=yes
        python3 - "$out/run.json" "$pic" "$cores" "$(stat -c %s "$out/after.png")" "$same" \
            "$(cut -d' ' -f1 /proc/loadavg)" <<'PY'
import json, sys
before, after = json.load(open(sys.argv[1]))["results"]
cpu = lambda r: (r["user"] + r["system"]) * 1000
pic, cores, size, same, load = sys.argv[2:]
print(f"| {pic} | {cores} | {before['median'] * 1000:.0f} | {after['median'] * 1000:.0f} | "
      f"{before['median'] / after['median']:.2f}x | {cpu(before):.0f} | {cpu(after):.0f} | "
      f"{cpu(before) / cpu(after):.2f}x | {int(size):,} | {same} | {load} |")
PY
    done
done
