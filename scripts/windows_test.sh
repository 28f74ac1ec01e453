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
#   3. PNG: xwdtool.exe (WIC to read, the host's writer over zlib to write) reads PNGs of every
#      colour type and depth into the same PPM and PAM files as the Linux build and refuses
#      damaged ones in the same words; the PNGs it writes (grey, palette of 1, 2, 4, 8 bits, RGB)
#      pass pngcheck and give libpng the source pixels. --module PATH works.
#   4. filtercheck.exe (status codes, resource release and what the module passes back to the
#      host, on the fault kernel) passes and prints what the Linux build prints.
# Exits non-zero on any failure. Needs cmake, g++, mingw-w64, libz-mingw-w64-dev,
# wine64, python3 and pngcheck.
#
# Environment: XWD_WIN_BUILD, XWD_LINUX_BUILD (build folders; default build-win and
# build-win-linux under the project), XWD_CORPUS_DIR (default tests/corpus in the
# project), WINE (the Wine loader; default /usr/lib/wine/wine64, else wine64 or wine on PATH).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, since the checks below change directory.
win_build=$(realpath -m "${XWD_WIN_BUILD:-$root/build-win}")
linux_build=$(realpath -m "${XWD_LINUX_BUILD:-$root/build-win-linux}")
corpus=$(realpath -m "${XWD_CORPUS_DIR:-$root/tests/corpus}")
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
# The presets mingw and mingw-linux of CMakePresets.json.
cmake --preset mingw -S "$root" -B "$win_build" >/dev/null
cmake --build "$win_build" -j"$jobs" >/dev/null
cmake --preset mingw-linux -S "$root" -B "$linux_build" >/dev/null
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
           grep -vxE 'kernel32\.dll|msvcrt\.dll|ole32\.dll|imgkernel\.dll|xwdfilter\.dll' || true)
  if [ -n "$others" ]; then fail "$(basename "$binary") needs $(echo $others)"; fi
done
pass "no MinGW run-time DLL needed (libgcc, libstdc++, libwinpthread, zlib linked in; COM from ole32.dll)"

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
if [ -n "$wineserver" ]; then
  "$wineserver" -w || true
  # One server for the whole run: without it each program starts a server and the system
  # processes again, and one may start while the last one's server is going away.
  "$wineserver" -p || fail "wineserver -p did not start"
fi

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
    # A failure without a word from xwdtool is Wine's or a crash, which WINEDEBUG=-all keeps
    # quiet: the exit status and Wine's errors from a second run (it stays a failure).
    if [ "$rc" != 0 ] && [ ! -s "$side/$name.err.raw" ]; then
      echo "      $name: xwdtool.exe exited $rc without a message; again with Wine's errors:"
      WINEDEBUG=err+all,+seh "$WINE" "$win_tool" "$@" 2>&1 >/dev/null | head -20 | sed 's/^/        /' || true
    fi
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
# Reading (WIC on Windows, libpng on Linux): PNGs of every colour type and bit depth, Adam7 and
# not, odd, prime and 1x1 sizes, with transparency and other chunks the reader drops, and
# damaged files; both builds must give the same PPM and PAM files and the same messages.
# Writing (the host's writer over zlib on Windows, libdeflate on Linux): pictures of the
# colour types the writer produces must come back from libpng (the Linux build) with their
# pixels, pass pngcheck and be written at the type a naive count of their colours expects.
[ "$win_png" = ON ] || fail "the Windows build has XWD_WITH_PNG=$win_png"
echo "=== PNG read by both builds"
mkdir -p in/png
python3 - in/png <<'PY' || fail "PNG test files not made"
import os, struct, sys, zlib
out = sys.argv[1]
def chunk(t, d, crc=None):
    c = zlib.crc32(t + d) if crc is None else crc
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', c & 0xffffffff)
SIG = b'\x89PNG\r\n\x1a\n'
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
def ihdr(w, h, bd, ct, il=0):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, bd, ct, 0, 0, il))
def scanlines(xs, ys, bd, ct, f):
    data = bytearray()
    for y in ys:
        data.append(0)
        if bd < 8:
            acc = n = 0
            for x in xs:
                acc = acc << bd | f(x, y, 0); n += bd
                if n == 8: data.append(acc); acc = n = 0
            if n: data.append(acc << (8 - n))
        else:
            for x in xs:
                for c in range(CHANNELS[ct]):
                    data += struct.pack('>H' if bd == 16 else 'B', f(x, y, c))
    return data
def image_data(w, h, bd, ct, il, f):
    if not il:
        return scanlines(range(w), range(h), bd, ct, f)
    data = bytearray()  # Adam7: seven passes of sub-images, empty ones left out
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if len(xs) and len(ys): data += scanlines(xs, ys, bd, ct, f)
    return data
def png(w, h, bd, ct, f, il=0, plte=None, before=b'', after=b''):
    d = SIG + ihdr(w, h, bd, ct, il)
    if plte is not None: d += chunk(b'PLTE', bytes(plte))
    return d + before + chunk(b'IDAT', zlib.compress(bytes(image_data(w, h, bd, ct, il, f)))) + after + chunk(b'IEND', b'')
def samples(bd, salt=0):  # values over the whole range of the depth
    return lambda x, y, c: ((x * 37 + y * 101 + c * 59 + salt) * 2654435761 >> 7) % (1 << bd)
def write(name, data): open(os.path.join(out, name + '.png'), 'wb').write(data)
palette = [(i * 97 + 13) % 256 for i in range(3 * 256)]
for ct, bd in ((0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)):
    plte = palette[:3 << bd] if ct == 3 else None
    for w, h in ((37, 23), (1, 1), (13, 7), (211, 97)):
        for il in (0, 1):
            write('ct%d_bd%d_%dx%d%s' % (ct, bd, w, h, 'i' if il else ''), png(w, h, bd, ct, samples(bd), il, plte))
# What the reader drops: transparency, gamma, text, a palette where none is used, chunks after
# the image data; palettes shorter than the indices (black beyond) or longer than the depth.
W, H = 37, 23
write('trns_grey', png(W, H, 8, 0, samples(8), before=chunk(b'tRNS', b'\0\x12')))
write('trns_grey16', png(W, H, 16, 0, samples(16), before=chunk(b'tRNS', b'\x12\x34')))
write('trns_rgb', png(W, H, 8, 2, samples(8), before=chunk(b'tRNS', b'\0\1\0\2\0\3')))
write('trns_palette', png(W, H, 4, 3, samples(4), plte=palette[:48], before=chunk(b'tRNS', bytes(range(0, 160, 10)))))
write('gama_text', png(W, H, 8, 2, samples(8), before=chunk(b'gAMA', struct.pack('>I', 100000)) + chunk(b'tEXt', b'Title\0x'), after=chunk(b'tEXt', b'a\0b')))
write('plte_in_rgb', png(W, H, 8, 2, samples(8), plte=palette[:30]))
write('palette_short', png(W, H, 8, 3, samples(8), plte=palette[:3 * 20]))
write('palette_long', png(W, H, 2, 3, samples(2), plte=palette[:3 * 200]))
# Damaged files, refused in libpng's words, or (after the image data) read as libpng reads them.
good = png(W, H, 8, 2, samples(8))
idat = good.index(b'IDAT') - 4
body = good[33:]
def flip(data, at): d = bytearray(data); d[at] ^= 1; return bytes(d)
rows = bytes(image_data(W, H, 8, 2, 0, samples(8)))
bad_zlib = bytearray(zlib.compress(rows)); bad_zlib[10] ^= 0xff
bad_filter = bytearray(rows); bad_filter[(3 * W + 1) * 5] = 9
damaged = {
    'ends_in_header': good[:20], 'ends_before_data': good[:40], 'ends_in_data': good[:len(good) // 2],
    'ends_in_crc': good[:len(good) - 14], 'ends_after_data': good[:-12],
    'crc_header': flip(good, 29), 'crc_data': flip(good, idat + 8 + int.from_bytes(good[idat:idat + 4], 'big')),
    'crc_ancillary': SIG + ihdr(W, H, 8, 2) + chunk(b'tEXt', b'a\0b', crc=5) + body,
    'crc_palette_in_grey': png(W, H, 8, 0, samples(8), before=chunk(b'PLTE', b'abc', crc=3)),
    'junk_after_data': good[:-12] + chunk(b'tEXt', b'x', crc=1) + b'junk',
    'bad_depth': SIG + ihdr(W, H, 3, 2) + body, 'too_wide': SIG + ihdr(1 << 21, 1, 8, 2) + body,
    'too_many_pixels': SIG + ihdr(20000, 20000, 8, 2) + body,
    'header_length': SIG + chunk(b'IHDR', good[16:29] + b'\0') + body,
    'no_header': SIG + body, 'text_first': SIG + chunk(b'tEXt', b'a\0b') + good[8:],
    'two_headers': SIG + ihdr(W, H, 8, 2) + good[8:], 'end_first': good[:33] + chunk(b'IEND', b'') + body,
    'unknown_critical': SIG + ihdr(W, H, 8, 2) + chunk(b'ABCD', b'xx') + body,
    'bad_chunk_name': SIG + ihdr(W, H, 8, 2) + chunk(b'AB1D', b'xx') + body,
    'huge_length': good[:33] + b'\x80\0\0\0tEXt' + b'x' * 20,
    'no_palette': png(W, H, 8, 3, samples(2)),
    'palette_length': png(W, H, 8, 3, samples(2), plte=[1, 2, 3, 4]),
    'two_palettes': png(W, H, 8, 3, samples(2), plte=palette[:12], before=chunk(b'PLTE', b'abc')),
    'bad_zlib': SIG + ihdr(W, H, 8, 2) + chunk(b'IDAT', bytes(bad_zlib)) + chunk(b'IEND', b''),
    'bad_filter': SIG + ihdr(W, H, 8, 2) + chunk(b'IDAT', zlib.compress(bytes(bad_filter))) + chunk(b'IEND', b''),
    'short_data': SIG + ihdr(W, H, 8, 2) + chunk(b'IDAT', zlib.compress(rows[:len(rows) // 2])) + chunk(b'IEND', b''),
    'short_data_at_end': SIG + ihdr(W, H, 8, 2) + chunk(b'IDAT', zlib.compress(rows)[:40]),
}
for name, data in damaged.items(): write('damaged_' + name, data)
PY
png_inputs=(in/png/*.png)
for side in linux windows; do
  for kind in ppm pam; do
    mkdir -p "$side/png_$kind"
    tool "$side" png_$kind convert -v -q -j 4 --to $kind -o "$side/png_$kind" "${png_inputs[@]}" || true
  done
  no_temporaries "$side"
done
for kind in ppm pam; do
  if same png_$kind && diff -r linux/png_$kind windows/png_$kind >/dev/null &&
     [ "$(ls windows/png_$kind | wc -l)" -gt 100 ]; then
    pass "${#png_inputs[@]} PNG files: $(ls windows/png_$kind | wc -l) ${kind^^} files and $(wc -l <windows/png_$kind.err) refusals identical"
  else
    fail "PNG read to $kind differs between builds:"
    diff -rq linux/png_$kind windows/png_$kind | head -20 || true
  fi
done
# The refusals the damaged files must give, whatever both builds say alike.
for want in 'damaged_ends_in_data.png: file ends early (PNG data) (status -7)' \
            'damaged_crc_data.png: bad PNG file: IDAT: CRC error (status -9)' \
            'damaged_too_many_pixels.png: image too large: 20000 x 20000 pixels, above the limit of 134217728 pixels (status -1)' \
            'damaged_short_data_at_end.png: file ends early (PNG data) (status -7)'; do
  grep -qxF "xwdtool: in/png/$want" windows/png_ppm.err || fail "Windows: no 'in/png/$want'"
done
for name in ends_after_data crc_ancillary junk_after_data; do
  [ -f "windows/png_ppm/damaged_$name.ppm" ] || fail "Windows: damaged_$name.png not read as libpng reads it"
done

echo "=== PNG written by the Windows build"
# Pictures as plain PPM, and the PNG type a naive count of their colours gives: grey at the
# smallest depth whose levels hold every grey, else a palette of the smallest depth for at
# most 256 colours (the fewer bits of the two, grey on a tie), else 8-bit RGB.
mkdir -p windows/png_out linux/png_back windows/png_back
written=()
for spec in grey2:37x23 grey4:37x23 grey16:13x7 grey256:211x97 grey256:1009x263 greyodd:37x23 \
            pal2:37x23 pal4:1x1 pal4:13x7 pal16:37x23 pal256:211x97 pal256:1009x263 \
            rgb:1x1 rgb:13x7 rgb:37x23 rgb:613x331; do
  kind=${spec%%:*} size=${spec#*:}
  name=${kind}_$size
  awk -v kind=$kind -v w=${size%x*} -v h=${size#*x} -v expect="in/$name.expect" 'BEGIN {
    print "P3"; print w " " h; print 255
    n = kind; sub(/^[a-z]*/, "", n); n += 0
    if (kind == "greyodd") n = 3
    for (y = 0; y < h; ++y)
      for (x = 0; x < w; ++x) {
        i = (x * 7 + y * 13 + int(x * y / 5)) % (n ? n : 1)
        if (kind ~ /^grey/) { r = g = b = (kind == "greyodd") ? (i == 0 ? 0 : i == 1 ? 10 : 255) : int(i * 255 / (n - 1)) }
        else if (kind ~ /^pal/) { r = (i * 91 + 5) % 256; g = (i * 53 + 200) % 256; b = (i * 29 + 77) % 256 }
        else { r = int(x * 255 / (w > 1 ? w - 1 : 1)); g = int(y * 255 / (h > 1 ? h - 1 : 1)); b = (x * 7 + y * 39) % 256 }
        print r " " g " " b
        key = r " " g " " b
        if (!(key in seen)) { seen[key] = 1; ++colours; if (r != g || g != b) colour = 1; level[r] = 1 }
      }
    if (!colour) for (d = 1; d <= 8; d *= 2) {
      ok = 1; for (v in level) if ((v * ((2 ^ d) - 1)) % 255) ok = 0
      if (ok) { greyDepth = d; break }
    }
    if (colours <= 256) for (d = 1; d <= 8; d *= 2) if (2 ^ d >= colours) { palDepth = d; break }
    if (greyDepth && (!palDepth || greyDepth <= palDepth)) print "0 " greyDepth >expect
    else if (palDepth) print "3 " palDepth >expect
    else print "2 8" >expect
  }' >"in/$name.plain.ppm"
  tool linux "make_$name" convert -q "in/$name.plain.ppm" "in/$name.ppm" || fail "picture $name: $(cat "linux/make_$name.err")"
  if ! tool windows "write_$name" convert -q "in/$name.ppm" "windows/png_out/$name.png"; then
    fail "Windows PNG $name: exit $(cat "windows/write_$name.rc"), '$(cat "windows/write_$name.err")'"
    continue
  fi
  written+=("$name")
  # Colour type and bit depth from IHDR (bytes 25 and 24 of the file).
  got=$(od -An -tu1 -j24 -N2 "windows/png_out/$name.png" | awk '{ print $2 " " $1 }')
  [ "$got" = "$(cat "in/$name.expect")" ] ||
    fail "Windows PNG $name: colour type and depth '$got', expected '$(cat "in/$name.expect")'"
  pngcheck -q "windows/png_out/$name.png" >/dev/null || fail "pngcheck: $(pngcheck "windows/png_out/$name.png")"
  tool linux "back_$name" convert -q "windows/png_out/$name.png" "linux/png_back/$name.ppm" ||
    fail "Linux read of the Windows PNG $name: $(cat "linux/back_$name.err")"
  tool windows "back_$name" convert -q "windows/png_out/$name.png" "windows/png_back/$name.ppm" ||
    fail "Windows read of its PNG $name: $(cat "windows/back_$name.err")"
  cmp -s "linux/png_back/$name.ppm" "in/$name.ppm" || fail "Windows PNG $name: libpng reads other pixels"
  cmp -s "windows/png_back/$name.ppm" "in/$name.ppm" || fail "Windows PNG $name: read back by Windows, other pixels"
done
types=$(for n in "${written[@]}"; do cat "in/$n.expect"; done | sort -u | tr '\n' ',')
pass "${#written[@]} pictures written as PNG by Windows (type/depth ${types%,}): pngcheck passes, libpng reads the pixels back"
# The corpus as PNG through the Windows build, read back by the Linux build: its PPM files.
mkdir -p windows/corpus_png windows/corpus_png_ppm
tool windows corpus_png convert -q -j 4 --to png -o windows/corpus_png "${files[@]}" || true
tool linux corpus_png_ppm convert -q -j 4 --to ppm -o windows/corpus_png_ppm windows/corpus_png/*.png ||
  fail "Linux read of the Windows corpus PNGs: $(head -3 linux/corpus_png_ppm.err)"
if [ "$(ls windows/corpus_png | wc -l)" = "$(ls linux/ppm | wc -l)" ] &&
   diff -r linux/ppm windows/corpus_png_ppm >/dev/null && pngcheck -q windows/corpus_png/*.png >/dev/null; then
  pass "$(ls windows/corpus_png | wc -l) corpus files as PNG by Windows: pngcheck passes, libpng gives the Linux build's PPM files"
else
  fail "corpus as PNG by Windows: $(ls windows/corpus_png | wc -l) files for $(ls linux/ppm | wc -l) PPM files, or other pixels"
  diff -rq linux/ppm windows/corpus_png_ppm | head -10 || true
fi
no_temporaries windows
tool windows help --help || fail "--help"
grep -q '\.png' windows/help.out || fail "--help does not list .png"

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
