#!/bin/sh
# The consumers' table of docs/benchmarks.md: consumers_bench (module rows, C API, gdk-pixbuf,
# Qt, in turns) and consumers_pillow.py (Pillow and the C API, in turns) on the same 4K
# screenshot, each time against the floor and the C API's decode.
# Usage: bench/consumers/consumers.sh BUILD [RUNS] [PILLOW_PATH...]
#   BUILD        a build folder (ctest -R gdkpixbuf run there once, for its loaders cache)
#   PILLOW_PATH  further Pillows to time (folders holding a PIL package), beside the system's
set -eu
build=$1 runs=${2:-30}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$dir/times
"$build/bin/consumers_bench" "$runs" "$dir" > "$out"
file=$(sed -n 's/^file\t//p' "$out")
for pillow in "" "$@"; do
  PYTHONPATH="$pillow${pillow:+:}$root/consumers/python" XWDIMAGE_LIBRARY="$build/bin/libxwdimage.so" \
    XWDFILTER_MODULE="$build/bin/libxwdfilter.so" /usr/bin/python3 "$here/consumers_pillow.py" "$file" "$runs" >> "$out"
done
# A Pillow line carries the C API's BGRA8 decode timed in turns with it, in its own process:
# its ratio to the C API is taken against that, and the figure shown beside it.
awk -F'\t' '
  /^file|^runs/ { next }
  { name[NR] = $1; ms[NR] = $2; own[NR] = $3; n = NR }
  $1 == "module rows, copied once" { floor = $2 }
  $1 == "C API decode BGRA8" { capi = $2 }
  END {
    printf "| %-28s | %8s | %9s | %12s | %22s |\n", "way", "ms", "/ module", "/ C API BGRA8", "C API BGRA8 in turns"
    printf "|%s|%s|%s|%s|%s|\n", "------------------------------", "----------", "-----------", "--------------", "------------------------"
    for (i = 1; i <= n; i++) if (name[i] != "") {
      base = own[i] != "" ? own[i] : capi
      printf "| %-28s | %8.2f | %9.2f | %12.2f | %22s |\n", name[i], ms[i], ms[i] / floor, ms[i] / base,
             own[i] != "" ? sprintf("%.2f", own[i]) : ""
    }
  }' "$out"
