#!/usr/bin/env bash
# xwud shows the files we write on a 24-bit server that has no 32-bit visual (Xvfb without the
# Composite extension, as many remote and older servers are): X11 files of 1, 4, 8, 16, 24 and
# 32 requested bits, each shown pixel for pixel as its source. Colour files say depth 24 in
# 32-bit pixels, as the server's own dumps do; the same file marked depth 32 is refused there
# ("no matching visual found"), which the last check confirms, so the server is one that shows
# the difference.
# Usage: xwud_shows.sh PATH/TO/xwdtool PATH/TO/pnmcheck
set -u
tool=$1 check=$2
for needed in Xvfb xwud xwd xwininfo xdpyinfo convert; do
  command -v "$needed" >/dev/null || { echo "FAIL: missing $needed"; exit 1; }
done
for f in "$tool" "$check"; do [ -x "$f" ] || { echo "FAIL: missing $f"; exit 1; }; done
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/live_lib.sh"

# A 32-bit big-endian header field of an X11 file (field index).
field() { od -An -tu4 --endian=big -j$(($2 * 4)) -N4 "$1" | tr -d ' '; }

xvfb_start 24 320x240 -extension Composite || { echo "FAIL: $XVFB_ERROR"; exit 1; }
export DISPLAY=$XVFB_DISPLAY
if xdpyinfo | grep -A4 'visual id' | grep -q 'depth: *32 planes'; then
  echo "FAIL: this Xvfb offers a 32-bit visual; the check needs a server without one"
  exit 1
fi

# show FILE OUT.ppm: xwud's window, dumped by xwd and decoded by ImageMagick, once xwud has
# drawn it (polled: the window is mapped before it is painted). Returns 1 when xwud exits
# (it refused the file; its messages are in $work/xwud.log) or shows nothing in time.
show() {
  local file=$1 out=$2 viewer id tries connects=0
  xwud -in "$file" >"$work/xwud.log" 2>&1 &
  viewer=$!
  xvfb_track "$viewer"
  for tries in $(seq 50); do
    if ! kill -0 "$viewer" 2>/dev/null; then
      # A busy machine may refuse a connection now and then; the file is not at fault.
      grep -q 'unable to open display' "$work/xwud.log" && [ $((connects += 1)) -lt 3 ] || return 1
      xwud -in "$file" >"$work/xwud.log" 2>&1 &
      viewer=$!
      xvfb_track "$viewer"
      continue
    fi
    id=$(xwininfo -root -tree | awk '/"xwud/ { print $1; exit }')
    if [ -n "$id" ] && xwd -id "$id" -silent >"$work/window.xwd" 2>/dev/null &&
       convert "xwd:$work/window.xwd" "ppm:$out" 2>/dev/null &&
       "$check" cmp "$out" "$3" 0 >/dev/null 2>&1; then
      kill "$viewer"
      return 0
    fi
    sleep 0.2
  done
  kill "$viewer" 2>/dev/null
  return 0  # shown, but not as expected: the caller's comparison says how
}

# bits asked for, the source picture (held exactly at that depth), pixmap_depth, bits_per_pixel
cases='
1  colours:2   1  1
4  colours:16  4  4
8  colours:200 8  8
16 colour      24 32
24 colour      24 32
32 colour      24 32
'
while read -r bits kind depth bpp; do
  [ -n "$bits" ] || continue
  src=$work/src$bits.ppm file=$work/ours$bits.xwd
  "$check" gen "$kind" 113 157 "$src" || { fail "picture $kind"; continue; }
  "$tool" convert --quiet --bpp "$bits" "$src" "$file" || { fail "write $bits bits"; continue; }
  [ "$(field "$file" 3)" = "$depth" ] && [ "$(field "$file" 11)" = "$bpp" ] ||
    fail "$bits bits: the file says depth $(field "$file" 3), $(field "$file" 11) bits per pixel; expected $depth, $bpp"
  if ! show "$file" "$work/shown$bits.ppm" "$src"; then
    fail "xwud refused the $bits-bit file: $(cat "$work/xwud.log")"
  elif out=$("$check" cmp "$work/shown$bits.ppm" "$src" 0 2>&1); then
    echo "ok:   xwud shows the $bits-bit file exactly (depth $depth, $bpp bits per pixel)"
  else
    fail "xwud shows the $bits-bit file otherwise than its source: $out"
  fi
done <<<"$cases"

# The control: the 24-bit file marked depth 32 is what this server cannot show.
cp "$work/ours24.xwd" "$work/depth32.xwd"
printf '\0\0\0\040' | dd of="$work/depth32.xwd" bs=1 seek=12 conv=notrunc status=none
if show "$work/depth32.xwd" "$work/shown32.ppm" "$work/src24.ppm"; then
  fail "xwud shows a depth-32 file on this server: it does not tell depth 24 from 32"
elif grep -q 'no matching visual' "$work/xwud.log"; then
  echo "ok:   xwud refuses the same file marked depth 32: $(head -1 "$work/xwud.log")"
else
  fail "xwud refused the depth-32 file for another reason: $(cat "$work/xwud.log")"
fi

if [ "$failures" = 0 ]; then echo "xwud: all checks passed"; exit 0; fi
echo "xwud: $failures checks failed"
exit 1
