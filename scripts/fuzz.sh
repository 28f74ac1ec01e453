#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for SECONDS seconds
# (default 60), both at once, from the seed corpus. Exits non-zero on a finding: a crash, a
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
targets=(fuzz_info_load fuzz_save)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DXWD_FUZZ=ON -DXWD_TESTS=OFF -DXWD_HOST=OFF -DXWD_WERROR=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]}"

# Seeds, made afresh each run: the XWD corpus and the regression fixtures for the loader; the
# save target starts from its own findings only (its input is a stream of choices).
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_info_load" "$seeds/fuzz_save" "$build/findings"
if [ -d "$corpus" ]; then
  find "$corpus" -name '*.xwd' -type f -exec cp {} "$seeds/fuzz_info_load/" \;
else
  echo "warning: no XWD corpus at $corpus" >&2
fi
if [ -d "$root/tests/reliability/fixtures" ]; then
  find "$root/tests/reliability/fixtures" -name '*.xwd' -type f \
    -exec cp {} "$seeds/fuzz_info_load/" \;
fi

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
