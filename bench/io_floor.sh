#!/usr/bin/env bash
# xwdtool convert against the I/O floor, side by side in one hyperfine run: for each output
# type, `xwdtool convert INPUT OUT` beside `cat INPUT >/dev/null && cp SAME_SIZE_FILE OUT2`
# (reading the input plus writing a file of the output's size). Every output is removed before
# each run, so that every run writes a new file, as cp does.
#
#   bench/io_floor.sh BUILD_DIR INPUT.xwd [OUT_DIR]
#
# Environment: RUNS (default 20), WARMUP (3), CPU (taskset core list, default 13), TYPES
# (default "pam xwd"). Prints the medians and their ratios at the end.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR INPUT.xwd [OUT_DIR]}
input=${2:?usage: $0 BUILD_DIR INPUT.xwd [OUT_DIR]}
out=${3:-${TMPDIR:-/tmp}/xwd-io-floor}
runs=${RUNS:-20}
warmup=${WARMUP:-3}
cpu=${CPU:-13}
types=${TYPES:-pam xwd}
xwdtool=$build/bin/xwdtool
mkdir -p "$out"

commands=()
for t in $types; do
  "$xwdtool" convert "$input" "$out/probe.$t"
  size=$(stat -c %s "$out/probe.$t")
  head -c "$size" /dev/zero >"$out/size.$t"
  rm -f "$out/probe.$t"
  commands+=("$xwdtool convert $input $out/tool.$t")
  commands+=("bash -c 'cat $input >/dev/null && cp $out/size.$t $out/floor.$t'")
  echo "$t: output $size bytes"
done
prepare="rm -f"
for t in $types; do prepare="$prepare $out/tool.$t $out/floor.$t"; done

cat "$input" >/dev/null  # in the page cache before the warm-up runs
taskset -c "$cpu" hyperfine -N --warmup "$warmup" --runs "$runs" --prepare "$prepare" \
  --export-markdown "$out/result.md" --export-json "$out/result.json" "${commands[@]}"
cat "$out/result.md"
# Medians, and each xwdtool median over the floor's median beside it.
python3 - "$out/result.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for tool, floor in zip(results[0::2], results[1::2]):
    t, f = tool["median"] * 1000, floor["median"] * 1000
    ext = tool["command"].rsplit(".", 1)[-1]
    print(f"{ext}: xwdtool median {t:.1f} ms (min {tool['min']*1000:.1f}, max {tool['max']*1000:.1f}), "
          f"floor median {f:.1f} ms (min {floor['min']*1000:.1f}, max {floor['max']*1000:.1f}), "
          f"ratio {t / f:.2f}")
PY
