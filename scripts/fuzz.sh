#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for SECONDS seconds
# (default 60), all at once, from the seed corpus. Exits non-zero on a finding: a crash, a
# broken check, a leak, a timeout or an out-of-memory input. Findings are left as
# <build>/findings/<target>-crash-*; make each one a fixture in tests/reliability/fixtures.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment: XWD_FUZZ_BUILD (build folder, default ${TMPDIR:-/tmp}/build-fuzz),
# XWD_CORPUS_DIR (default tests/corpus), CC / CXX (default clang / clang++).
set -euo pipefail

seconds=${1:-60}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XWD_FUZZ_BUILD:-${TMPDIR:-/tmp}/build-fuzz}
corpus=${XWD_CORPUS_DIR:-$root/tests/corpus}
targets=(fuzz_info_load fuzz_save fuzz_host_decode fuzz_memory_input fuzz_streamed_input fuzz_pixbuf)

# The preset fuzz of CMakePresets.json, with the compilers CC and CXX name.
cmake --preset fuzz -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
# xwdtool (instrumented too) makes the PNG seeds.
cmake --build "$build" --target "${targets[@]}" xwdtool

# Seeds, made afresh each run: the XWD corpus and the regression fixtures for the XWD readers
# (fuzz_info_load, fuzz_pixbuf, fuzz_streamed_input); the corpus's Netpbm files, PNG copies of some of them and the
# fixtures' PNG and Netpbm files for fuzz_host_decode; all of these for fuzz_memory_input. The
# save target starts from its own findings only (its input is a stream of choices).
seeds=$build/seeds
fixtures=$root/tests/reliability/fixtures
rm -rf "$seeds"
for t in "${targets[@]}"; do mkdir -p "$seeds/$t"; done
mkdir -p "$build/findings"
if [ -d "$corpus" ]; then
  find "$corpus" -name '*.xwd' -type f -size -64k -exec cp {} "$seeds/fuzz_info_load/" \;
  find "$corpus" \( -name '*.ppm' -o -name '*.pgm' -o -name '*.pbm' -o -name '*.pam' \) -type f \
    -size -64k -exec cp {} "$seeds/fuzz_host_decode/" \;
else
  echo "warning: no corpus at $corpus" >&2
fi
if [ -d "$fixtures" ]; then
  find "$fixtures" -name '*.xwd' -type f -exec cp {} "$seeds/fuzz_info_load/" \;
  find "$fixtures" \( -name '*.png' -o -name '*.p[bgpa]m' \) -type f \
    -exec cp {} "$seeds/fuzz_host_decode/" \;
fi
n=0
for f in "$seeds/fuzz_host_decode/"*.p[pa]m; do
  [ -e "$f" ] || break
  "$build/bin/xwdtool" convert "$f" "$f.png" >/dev/null 2>&1 || true
  n=$((n + 1))
  [ $n -lt 24 ] || break
done
cp "$seeds/fuzz_info_load/"* "$seeds/fuzz_pixbuf/" 2>/dev/null || true
cp "$seeds/fuzz_info_load/"* "$seeds/fuzz_streamed_input/" 2>/dev/null || true
cp "$seeds/fuzz_info_load/"* "$seeds/fuzz_host_decode/"* "$seeds/fuzz_memory_input/" 2>/dev/null ||
  true

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/bin/$t" "$build/corpus/$t" "$seeds/$t" \
    -max_total_time="$seconds" -max_len=65536 -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -n 1)
    echo "$t: no finding, ${runs:-?} executions in ${seconds} s"
  else
    status=1
    echo "$t: FINDING (log: $build/$t.log)" >&2
    tail -n 40 "$build/$t.log" >&2
  fi
done
if ls "$build/findings/"* >/dev/null 2>&1; then
  echo "inputs left in $build/findings:" >&2
  ls -l "$build/findings/" >&2
fi
exit $status
