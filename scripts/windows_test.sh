#!/usr/bin/env bash
# The module as a Windows DLL: cross-builds it with MinGW-w64, checks its export and import
# tables, and runs it under Wine against the Linux build of the same sources:
#   1. xwdfilter.dll exports DllMain @1, fltInfo @100, fltLoad @101, fltSave @102 and nothing
#      else (ordinal base 1, 102 slots, 2 to 99 empty); it takes the ten kernel functions from
#      imgkernel.dll by ordinal only; no DLL needs a MinGW run-time DLL beside it.
#   2. filterhost.exe converts corpus files to PPM and PAM, and saves and reloads pictures at
#      1, 4, 8 and 24 bits as X11 and X10 files; every output and report line must equal the
#      Linux build's, and every round trip must give its picture back.
#   3. filtercheck.exe (status codes, resource release, on the fault kernel) passes and prints
#      what the Linux build prints.
# Exits non-zero on any failure. Needs cmake, g++, mingw-w64 and wine64.
#
# Environment: XWD_WIN_BUILD, XWD_LINUX_BUILD (build folders; default build-win and
# build-win-linux under the project), XWD_CORPUS_DIR (default ../shared/corpus beside the
# project), WINE (the Wine loader; default /usr/lib/wine/wine64, else wine64 or wine on PATH).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win_build=${XWD_WIN_BUILD:-$root/build-win}
linux_build=${XWD_LINUX_BUILD:-$root/build-win-linux}
corpus=${XWD_CORPUS_DIR:-$root/../shared/corpus}
jobs=$(nproc 2>/dev/null || echo 2)
objdump=x86_64-w64-mingw32-objdump

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

# ---- tools -----------------------------------------------------------------------------
if [ -z "${WINE:-}" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then WINE=$candidate; break; fi
  done
fi
[ -n "${WINE:-}" ] || { echo "no Wine found (apt-get install wine64)"; exit 1; }
wineserver=
for candidate in "$(dirname "$WINE")/wineserver64" "$(dirname "$WINE")/wineserver" \
                 "$(command -v wineserver || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done
command -v "$objdump" >/dev/null || { echo "no $objdump (apt-get install mingw-w64)"; exit 1; }
[ -d "$corpus" ] || { echo "no corpus at $corpus (set XWD_CORPUS_DIR)"; exit 1; }

# ---- builds ----------------------------------------------------------------------------
echo "=== build: Windows (MinGW-w64) in $win_build, Linux in $linux_build"
cmake -S "$root/tests/windows" -B "$win_build" -DCMAKE_BUILD_TYPE=Release -DXWD_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$win_build" -j"$jobs" >/dev/null
cmake -S "$root/tests/windows" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DXWD_WERROR=ON \
  >/dev/null
cmake --build "$linux_build" -j"$jobs" >/dev/null

dll=$win_build/bin/xwdfilter.dll
win_host=$win_build/bin/filterhost.exe
win_check=$win_build/bin/fault/filtercheck.exe
linux_host=$linux_build/bin/filterhost
linux_check=$linux_build/bin/fault/filtercheck

# ---- export and import tables ----------------------------------------------------------
echo "=== tables of xwdfilter.dll"
dump=$("$objdump" -p "$dll")

# "Ordinal Base", the two counts of "Number in:", the listed (non-empty) address slots as
# ordinals, and the name table as "ordinal name" pairs.
exports=$(printf '%s\n' "$dump" | awk '
  function hex(s,   i, n, c) {
    n = 0; s = tolower(s)
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); if (!c) return -1; n = n * 16 + c - 1 }
    return n
  }
  /^Ordinal Base/ { base = $3 }
  /^Number in:/ { innumbers = 1; next }
  innumbers && /Export Address Table/ { slots = hex($NF) }
  innumbers && /Name Pointer\/Ordinal\] Table/ { names = hex($NF); innumbers = 0 }
  /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
  /^$/ { section = "" }
  section == "eat" && /\+base\[/ {
    s = $0; sub(/.*\+base\[ */, "", s); sub(/\].*/, "", s); eat = eat " " s
  }
  section == "names" && /^[ \t]*\[/ {
    s = $0; sub(/^[ \t]*\[ */, "", s); sub(/\].*/, "", s)
    ord = s + base
    if ($0 ~ /\+base\[/) { t = $0; sub(/.*\+base\[ */, "", t); sub(/\].*/, "", t); ord = t }
    named = named " " ord ":" $NF
  }
  END { printf "base=%s slots=%d names=%d eat=%s named=%s\n", base, slots, names, eat, named }')
expected_exports="base=1 slots=102 names=4 eat= 1 100 101 102 named= 1:DllMain 100:fltInfo 101:fltLoad 102:fltSave"
if [ "$exports" = "$expected_exports" ]; then
  pass "exports: DllMain @1, fltInfo @100, fltLoad @101, fltSave @102; base 1, 102 slots, 2-99 empty, nothing else"
else
  fail "export table: got '$exports', expected '$expected_exports'"
fi

# The imgkernel.dll block of the import table: every entry by ordinal (<none> for a name).
kernel_imports=$(printf '%s\n' "$dump" | awk '
  function hex(s,   i, n, c) {
    n = 0; s = tolower(s)
    for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); if (!c) return -1; n = n * 16 + c - 1 }
    return n
  }
  /DLL Name:/ { inkernel = tolower($3) == "imgkernel.dll"; next }
  inkernel && /^[ \t]*vma:/ { next }
  inkernel && NF == 0 { inkernel = 0 }
  inkernel && NF >= 3 {
    if ($3 == "<none>") printf "%d ", hex($2); else printf "NAME:%s ", $3
  }')
kernel_imports=$(printf '%s\n' $kernel_imports | sort -n | tr '\n' ' ')
expected_imports="161 162 163 188 189 190 191 192 282 283 "
if [ "$kernel_imports" = "$expected_imports" ] && ! printf '%s\n' "$dump" | grep -q 'krn[A-Z]'; then
  pass "imports: imgkernel.dll ordinals ${expected_imports% } only, no kernel function named"
else
  fail "kernel imports: got '$kernel_imports', expected '$expected_imports' and no krn* names"
fi

# Every built DLL and program runs with the system's DLLs and our own alone.
for binary in "$dll" "$win_build/bin/imgkernel.dll" "$win_host" "$win_check" \
              "$win_build/bin/fault/imgkernel.dll"; do
  others=$("$objdump" -p "$binary" | awk '/DLL Name:/ { print tolower($3) }' |
           grep -vxE 'kernel32\.dll|msvcrt\.dll|imgkernel\.dll|xwdfilter\.dll' || true)
  if [ -n "$others" ]; then fail "$(basename "$binary") needs $(echo $others)"; fi
done
pass "no MinGW run-time DLL needed (libgcc, libstdc++, libwinpthread linked in)"

# ---- Wine ------------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/xwd-windows-test.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  if [ -n "$wineserver" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
echo "=== Wine: $WINE, prefix $WINEPREFIX (first start takes a while)"
"$WINE" wineboot -i >/dev/null 2>&1 || true
if [ -n "$wineserver" ]; then "$wineserver" -w || true; fi

# Everything runs inside $work with relative paths, which mean the same to both builds.
mkdir -p "$work/in" "$work/linux" "$work/windows"
cd "$work"
run_linux() { "$linux_host" "$@"; }
run_windows() { "$WINE" "$win_host" "$@"; }

# ---- corpus to PPM and PAM -------------------------------------------------------------
echo "=== corpus through both builds"
files=()
for f in "$corpus"/x10/*.xwd "$corpus"/xvfb/*.xwd "$corpus"/peers/*.xwd; do
  [ -f "$f" ] || continue
  cp "$f" in/
  files+=("in/$(basename "$f")")
done
[ ${#files[@]} -gt 0 ] || fail "no corpus files in $corpus"
mkdir -p linux/corpus windows/corpus
run_linux convert linux/corpus "${files[@]}" >linux/corpus.txt || fail "Linux convert"
run_windows convert windows/corpus "${files[@]}" >windows/corpus.txt || fail "Windows convert"
if cmp -s linux/corpus.txt windows/corpus.txt && diff -r linux/corpus windows/corpus >/dev/null; then
  pass "${#files[@]} corpus files: reports and $(ls windows/corpus | wc -l) PPM/PAM files identical"
else
  fail "corpus outputs differ between Linux and Windows:"
  diff linux/corpus.txt windows/corpus.txt | head -20 || true
  diff -rq linux/corpus windows/corpus | head -20 || true
fi
# The statuses the corpus lists for each file.
if [ -f "$corpus/EXPECTED.tsv" ]; then
  wrong=$(awk -F'\t' 'NR == FNR { if (FNR > 1) { n = $1; sub(/.*\//, "", n); sub(/\.xwd$/, "", n); want[n] = $5 }; next }
    { got = ""; for (i = 2; i <= NF; ++i) if ($i ~ /^load=/) got = substr($i, 6)
      if (($1 in want) && got != want[$1]) print $1 " load=" got " expected " want[$1] }' \
    "$corpus/EXPECTED.tsv" FS=' ' windows/corpus.txt)
  reported=$(wc -l <windows/corpus.txt)
  [ "$reported" -eq ${#files[@]} ] || wrong="$wrong; $reported reports for ${#files[@]} files"
  if [ -z "$wrong" ]; then pass "corpus statuses as EXPECTED.tsv lists them"; else fail "statuses: $wrong"; fi
fi

# ---- round trips at every depth, both generations ------------------------------------
echo "=== saving and reloading: X11 at 1, 4, 8, 24 bits, X10 at 1, 4, 8 (and 24, saved at 8)"
declare -A picture=([1]=2 [4]=16 [8]=256 [24]=rgb)
for kind in 2 16 256 rgb; do
  run_linux make "$kind" 37 23 "in/pic_$kind.ppm" || fail "Linux test picture $kind"
  run_windows make "$kind" 37 23 "windows/pic_$kind.ppm" || fail "Windows test picture $kind"
  cmp -s "in/pic_$kind.ppm" "windows/pic_$kind.ppm" || fail "test pictures $kind differ"
done
# Corpus pictures too, as the Linux build decoded them.
cp linux/corpus/xvfb_d24_small.ppm in/pic_xvfb24.ppm 2>/dev/null || fail "no xvfb_d24_small"
cp linux/corpus/x10_z8_pal16.ppm in/pic_x10pal16.ppm 2>/dev/null || fail "no x10_z8_pal16"

cases=()
for gen in x11 x10; do
  for bits in 1 4 8 24; do
    kind=${picture[$bits]}
    [ "$gen" = x10 ] && [ "$bits" = 24 ] && kind=256  # an X10 file holds at most 8 bits
    cases+=("$gen $bits pic_$kind")
  done
done
cases+=("x11 24 pic_xvfb24" "x11 8 pic_x10pal16" "x10 4 pic_x10pal16")

for c in "${cases[@]}"; do
  read -r gen bits pic <<<"$c"
  name=${pic}_${gen}_$bits
  ok=1
  for side in linux windows; do
    run=run_$side
    $run save "in/$pic.ppm" "$side/$name.xwd" "$gen" "$bits" >>"$side/save.txt" || { fail "$side save $name"; ok=0; }
    $run save "in/$pic.ppm" "$side/${name}_bottomup.xwd" "$gen" "$bits" bottomup >/dev/null ||
      { fail "$side bottom-up save $name"; ok=0; }
    $run load "$side/$name.xwd" "$side/$name.back.ppm" >>"$side/reload.txt" || { fail "$side reload $name"; ok=0; }
    cmp -s "$side/$name.xwd" "$side/${name}_bottomup.xwd" || { fail "$side $name: bottom-up bitmap saves another file"; ok=0; }
    cmp -s "$side/$name.back.ppm" "in/$pic.ppm" || { fail "$side $name: reloaded picture differs"; ok=0; }
  done
  cmp -s "linux/$name.xwd" "windows/$name.xwd" || { fail "$name: XWD files differ between builds"; ok=0; }
  if [ $ok = 1 ]; then pass "$gen $bits bits ($pic): same file from both builds, picture back unchanged"; fi
done
cmp -s linux/save.txt windows/save.txt || { fail "save reports differ"; diff linux/save.txt windows/save.txt | head; }
cmp -s linux/reload.txt windows/reload.txt || { fail "reload reports differ"; diff linux/reload.txt windows/reload.txt | head; }

# ---- status codes and resource release on the fault kernel ----------------------------
echo "=== status codes and resource release (fault kernel)"
good=in/xvfb_d8_small.xwd
[ -f "$good" ] || fail "no $good"
mkdir -p linux/check windows/check
"$linux_check" "$good" linux/check >linux/check.txt || fail "Linux filtercheck"
"$WINE" "$win_check" "$good" windows/check >windows/check.txt || fail "Windows filtercheck"
sed 's/^/      /' windows/check.txt
cmp -s linux/check.txt windows/check.txt || { fail "filtercheck reports differ"; diff linux/check.txt windows/check.txt || true; }

echo
if [ "$failures" -ne 0 ]; then
  echo "windows_test: $failures failure(s)"
  exit 1
fi
echo "windows_test: all passed"
