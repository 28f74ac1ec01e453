#!/usr/bin/env bash
# The module and xwdtool as Windows programs: cross-builds them with MinGW-w64, checks their
# export and import tables, and runs them under Wine against the Linux build of the same sources:
#   1. xwdfilter.dll exports DllMain @1, fltInfo @100, fltLoad @101, fltSave @102 and nothing
#      else (ordinal base 1, 102 slots, 2 to 99 empty); it takes the ten kernel functions from
#      imgkernel.dll by ordinal only; xwdtool.exe takes the kernel's functions by name, as a
#      host does; no DLL or program needs a MinGW run-time DLL beside it.
#   2. xwdtool.exe reports on the corpus (info --json) and converts it to PPM and PAM, and
#      converts pictures to XWD files (X11 at 1, 4, 8, 24 bits, X10 at 1, 4, 8) and back; every
#      output file, report and message must equal the Linux xwdtool's, every status the one the
#      corpus lists, and every round trip must give its picture back.
#   3. A Windows xwdtool built without libpng refuses PNG files cleanly; --module PATH works.
#   4. filtercheck.exe (status codes, resource release and what the module passes back to the
#      host, on the fault kernel) passes and prints what the Linux build prints.
# Exits non-zero on any failure. Needs cmake, g++, mingw-w64 and wine64.
#
# Environment: XWD_WIN_BUILD, XWD_LINUX_BUILD (build folders; default build-win and
# build-win-linux under the project), XWD_CORPUS_DIR (default tests/corpus in the
# project), WINE (the Wine loader; default /usr/lib/wine/wine64, else wine64 or wine on PATH).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win_build=${XWD_WIN_BUILD:-$root/build-win}
linux_build=${XWD_LINUX_BUILD:-$root/build-win-linux}
corpus=${XWD_CORPUS_DIR:-$root/tests/corpus}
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
# Both from the root CMakeLists: the cross build leaves the GoogleTest suites out by itself;
# the Linux build needs only what is compared.
cmake -S "$root" -B "$win_build" -DCMAKE_BUILD_TYPE=Release -DXWD_WERROR=ON \
  -DXWD_HOST=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$win_build" -j"$jobs" >/dev/null
cmake -S "$root" -B "$linux_build" -DCMAKE_BUILD_TYPE=Release -DXWD_WERROR=ON \
  -DXWD_HOST=ON -DXWD_TESTS=OFF -DXWD_BENCH=OFF >/dev/null
cmake --build "$linux_build" -j"$jobs" --target xwdtool filtercheck >/dev/null

dll=$win_build/bin/xwdfilter.dll
win_tool=$win_build/bin/xwdtool.exe
win_check=$win_build/bin/fault/filtercheck.exe
linux_tool=$linux_build/bin/xwdtool
linux_check=$linux_build/bin/fault/filtercheck
win_png=$(sed -n 's/^XWD_WITH_PNG:BOOL=//p' "$win_build/CMakeCache.txt")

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

# xwdtool.exe: the kernel's functions by name from imgkernel.dll, the module not at all (it is
# loaded at run time).
tool_dump=$("$objdump" -p "$win_tool")
tool_imports=$(printf '%s\n' "$tool_dump" | awk '
  /DLL Name:/ { inkernel = tolower($3) == "imgkernel.dll"; next }
  inkernel && /^[ \t]*vma:/ { next }
  inkernel && NF == 0 { inkernel = 0 }
  inkernel && NF >= 3 { printf "%s ", $3 }')
if [ -n "$tool_imports" ] && ! printf '%s\n' $tool_imports | grep -qv '^krn[A-Za-z]*$' &&
   ! printf '%s\n' "$tool_dump" | grep -qi 'DLL Name: *xwdfilter\.dll'; then
  pass "xwdtool.exe imports from imgkernel.dll by name: ${tool_imports% }"
else
  fail "xwdtool.exe imports: got '$tool_imports' from imgkernel.dll (names expected), or xwdfilter.dll"
fi

# Every built DLL and program runs with the system's DLLs and our own alone.
for binary in "$dll" "$win_build/bin/imgkernel.dll" "$win_tool" "$win_check" \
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

# tool SIDE NAME ARGS...: the xwdtool of one build (linux or windows). Its standard output and
# error go to SIDE/NAME.out and SIDE/NAME.err with Windows line ends made Unix ones, its exit
# status to SIDE/NAME.rc; returns that status.
tool() {
  local side=$1 name=$2 rc=0
  shift 2
  if [ "$side" = linux ]; then
    "$linux_tool" "$@" >"$side/$name.out.raw" 2>"$side/$name.err.raw" || rc=$?
  else
    "$WINE" "$win_tool" "$@" >"$side/$name.out.raw" 2>"$side/$name.err.raw" || rc=$?
  fi
  tr -d '\r' <"$side/$name.out.raw" >"$side/$name.out"
  tr -d '\r' <"$side/$name.err.raw" >"$side/$name.err"
  rm -f "$side/$name.out.raw" "$side/$name.err.raw"
  echo "$rc" >"$side/$name.rc"
  return "$rc"
}
# same NAME: both builds printed the same (messages in any order, for -j) and exited alike.
same() {
  local name=$1
  if cmp -s "linux/$name.out" "windows/$name.out" && cmp -s "linux/$name.rc" "windows/$name.rc" &&
     cmp -s <(sort "linux/$name.err") <(sort "windows/$name.err"); then
    return 0
  fi
  fail "$name: output, messages or exit status differ between builds"
  diff "linux/$name.out" "windows/$name.out" | head -10 || true
  diff <(sort "linux/$name.err") <(sort "windows/$name.err") | head -10 || true
  echo "      exit status: Linux $(cat "linux/$name.rc"), Windows $(cat "windows/$name.rc")"
  return 1
}
# no_temporaries DIR: no temporary of a conversion left behind.
no_temporaries() {
  local left
  left=$(find "$1" -name '.*.tmp-*' | head -5)
  [ -z "$left" ] || fail "temporaries left in $1: $left"
}

# ---- corpus: info, PPM and PAM ---------------------------------------------------------
echo "=== corpus through both builds' xwdtool"
files=()
for f in "$corpus"/x10/*.xwd "$corpus"/xvfb/*.xwd "$corpus"/peers/*.xwd "$corpus"/variants/*.xwd; do
  [ -f "$f" ] || continue
  cp "$f" in/
  files+=("in/$(basename "$f")")
done
[ ${#files[@]} -gt 0 ] || fail "no corpus files in $corpus"
for side in linux windows; do
  mkdir -p "$side/ppm" "$side/pam"
  tool "$side" corpus_info info --json "${files[@]}" || true
  tool "$side" corpus_ppm convert -v -q -j 4 --to ppm -o "$side/ppm" "${files[@]}" || true
  tool "$side" corpus_pam convert -q -j 4 --to pam -o "$side/pam" "${files[@]}" || true
  no_temporaries "$side"
done
reported=$(wc -l <windows/corpus_info.out)
if same corpus_info; then pass "info --json: the same $reported reports and messages"; fi
for kind in ppm pam; do
  if same corpus_$kind && diff -r linux/$kind windows/$kind >/dev/null; then
    pass "${#files[@]} corpus files: $(ls windows/$kind | wc -l) ${kind^^} files and the messages identical"
  else
    fail "corpus $kind files differ between builds:"
    diff -rq linux/$kind windows/$kind | head -20 || true
  fi
done

# The status of each file's conversion, as the corpus lists it: 1 for a file converted, else
# the status its message names with -v ("xwdtool: in/NAME.xwd: words (status N)").
for f in "${files[@]}"; do
  stem=$(basename "$f" .xwd)
  status=$({ grep -F "xwdtool: $f: " windows/corpus_ppm.err || true; } |
           sed -n 's/.*(status \(-\{0,1\}[0-9]*\))$/\1/p' | head -1)
  if [ -z "$status" ]; then
    if [ -f "windows/ppm/$stem.ppm" ]; then status=1; else status=none; fi
  fi
  echo "$stem $status"
done >windows/statuses.txt
if [ -f "$corpus/EXPECTED.tsv" ]; then
  wrong=$(awk -F'\t' 'NR == FNR { if (FNR > 1) { n = $1; sub(/.*\//, "", n); sub(/\.xwd$/, "", n); want[n] = $5 }; next }
    ($1 in want) && $2 != want[$1] { print $1 " status " $2 " expected " want[$1] }' \
    "$corpus/EXPECTED.tsv" FS=' ' windows/statuses.txt | head -10)
  listed=$(awk -F'\t' 'NR == FNR { if (FNR > 1) { n = $1; sub(/.*\//, "", n); sub(/\.xwd$/, "", n); want[n] = 1 }; next }
    ($1 in want) { ++k } END { print k + 0 }' "$corpus/EXPECTED.tsv" FS=' ' windows/statuses.txt)
  if [ -z "$wrong" ] && [ "$listed" -gt 0 ]; then
    pass "statuses of the $listed files EXPECTED.tsv lists as it lists them"
  else
    fail "statuses ($listed files listed): $wrong"
  fi
fi

# ---- round trips at every depth, both generations ------------------------------------
echo "=== XWD files from pictures and back: X11 at 1, 4, 8, 24 bits, X10 at 1, 4, 8 (and 24, saved at 8)"
# Test pictures of 37 x 23 pixels as plain PPM: 2, 16 or 256 colours (each index in use, every
# colour distinct), or an RGB gradient of many colours; both builds make raw PPM of them.
for kind in 2 16 256 rgb; do
  awk -v kind=$kind -v w=37 -v h=23 'BEGIN {
    print "P3"; print w " " h; print 255
    for (y = 0; y < h; ++y)
      for (x = 0; x < w; ++x) {
        if (kind == "rgb") { r = int(x * 255 / (w - 1)); g = int(y * 255 / (h - 1)); b = (x * 7 + y * 39) % 256 }
        else { n = kind + 0; i = (x + y * w) % n; r = int(i * 255 / (n - 1)); g = (i * 91 + 5) % 256; b = (i * 53 + 200) % 256 }
        print r " " g " " b
      }
  }' >"in/pic_$kind.plain.ppm"
  for side in linux windows; do
    tool "$side" make_$kind convert -q "in/pic_$kind.plain.ppm" "$side/pic_$kind.ppm" ||
      fail "$side: test picture $kind: $(cat "$side/make_$kind.err")"
  done
  cmp -s "linux/pic_$kind.ppm" "windows/pic_$kind.ppm" || fail "test pictures $kind differ between builds"
  cp "linux/pic_$kind.ppm" "in/pic_$kind.ppm"
done
# Corpus pictures too, as the Linux build decoded them.
cp linux/ppm/xvfb_d24_small.ppm in/pic_xvfb24.ppm 2>/dev/null || fail "no xvfb_d24_small"
cp linux/ppm/x10_z8_pal16.ppm in/pic_x10pal16.ppm 2>/dev/null || fail "no x10_z8_pal16"

declare -A picture=([1]=2 [4]=16 [8]=256 [24]=rgb)
cases=()
for gen in x11 x10; do
  for bits in 1 4 8 24; do
    kind=${picture[$bits]}
    [ "$gen" = x10 ] && [ "$bits" = 24 ] && kind=256  # an X10 file holds at most 8 bits
    cases+=("$gen $bits pic_$kind")
  done
done
cases+=("x11 24 pic_xvfb24" "x11 8 pic_x10pal16" "x10 4 pic_x10pal16")

mkdir -p linux/rt windows/rt
for c in "${cases[@]}"; do
  read -r gen bits pic <<<"$c"
  name=${pic}_${gen}_$bits
  ok=1
  for side in linux windows; do
    tool "$side" "rt/save_$name" convert -q --"$gen" --bpp "$bits" "in/$pic.ppm" "$side/rt/$name.xwd" ||
      { fail "$side save $name: $(cat "$side/rt/save_$name.err")"; ok=0; }
    tool "$side" "rt/load_$name" convert -q "$side/rt/$name.xwd" "$side/rt/$name.back.ppm" ||
      { fail "$side reload $name: $(cat "$side/rt/load_$name.err")"; ok=0; }
    cmp -s "$side/rt/$name.back.ppm" "in/$pic.ppm" || { fail "$side $name: reloaded picture differs"; ok=0; }
  done
  cmp -s "linux/rt/$name.xwd" "windows/rt/$name.xwd" || { fail "$name: XWD files differ between builds"; ok=0; }
  if [ $ok = 1 ]; then pass "$gen $bits bits ($pic): same file from both builds, picture back unchanged"; fi
done
no_temporaries linux/rt
no_temporaries windows/rt
# Both builds describe the Linux build's files alike.
for side in linux windows; do tool "$side" rt_info info --json linux/rt/*.xwd || true; done
if same rt_info; then pass "info --json on the $(ls linux/rt/*.xwd | wc -l) files saved: the same reports"; fi

# ---- PNG ------------------------------------------------------------------------------
tool linux png_make convert -q in/xvfb_d8_small.xwd linux/small.png || fail "Linux PNG: $(cat linux/png_make.err)"
tool linux png_back convert -q linux/small.png linux/small_from_png.ppm || fail "Linux PNG read"
if [ "$win_png" = OFF ]; then
  echo "=== PNG in a Windows build without libpng"
  ok=1
  if tool windows png_write convert -v -q in/xvfb_d8_small.xwd windows/small.png ||
     ! grep -q 'windows/small\.png: .*built without PNG support (status -[0-9]*)$' windows/png_write.err ||
     [ -e windows/small.png ]; then
    fail "PNG output: exit $(cat windows/png_write.rc), '$(cat windows/png_write.err)'"; ok=0
  fi
  if tool windows png_read convert -v -q linux/small.png windows/small_from_png.ppm ||
     ! grep -q 'linux/small\.png: .*built without PNG support (status -[0-9]*)$' windows/png_read.err ||
     [ -e windows/small_from_png.ppm ]; then
    fail "PNG input: exit $(cat windows/png_read.rc), '$(cat windows/png_read.err)'"; ok=0
  fi
  no_temporaries windows
  tool windows help --help || { fail "--help"; ok=0; }
  grep -q '\.png' windows/help.out || { fail "--help does not list .png"; ok=0; }
  if [ $ok = 1 ]; then pass "PNG refused in words with a status, nothing written; --help lists .png"; fi
else
  echo "=== PNG in the Windows build"
  tool windows png_back convert -q linux/small.png windows/small_from_png.ppm || fail "Windows PNG read"
  if cmp -s linux/small_from_png.ppm windows/small_from_png.ppm; then
    pass "the Linux build's PNG reads back alike"
  else
    fail "PNG read differs between builds"
  fi
fi

# ---- the module's place ---------------------------------------------------------------
for side in linux windows; do
  module=$dll
  [ "$side" = linux ] && module=$linux_build/bin/libxwdfilter.so
  tool "$side" module_given --module "$module" info in/xvfb_d8_small.xwd || fail "$side --module $module"
  tool "$side" module_missing --module in/none/module info in/xvfb_d8_small.xwd &&
    fail "$side: a missing module loaded"
  grep -q '^xwdtool: cannot load filter module in/none/module: ' "$side/module_missing.err" ||
    fail "$side: missing module: '$(cat "$side/module_missing.err")'"
done
if cmp -s linux/module_given.out windows/module_given.out; then
  pass "--module PATH: loaded from the path given; a missing module named in the message"
else
  fail "--module: reports differ"
fi

# ---- batch outputs that differ only in case are one file on Windows ------------------------
mkdir -p in/caseA in/caseB windows/cased
cp in/xvfb_d8_small.xwd in/caseA/Pic.xwd
cp in/xvfb_d8_small.xwd in/caseB/pic.xwd
if tool windows cased convert -q --to ppm -o windows/cased in/caseA/Pic.xwd in/caseB/pic.xwd; then
  fail "batch outputs Pic.ppm and pic.ppm: exit 0 on Windows"
elif grep -q 'pic\.xwd: same output windows/cased/pic\.ppm as in/caseA/Pic\.xwd' windows/cased.err &&
     [ "$(ls windows/cased | wc -l)" = 1 ]; then
  pass "batch outputs differing in case only: the second refused, one file written"
else
  fail "case collision: '$(cat windows/cased.err)', files: $(ls windows/cased)"
fi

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
