#!/usr/bin/env bash
# Live cross-checks against independent XWD tools:
#  - dumps of real Xvfb screens (depths 8, 16, 24; ZPixmap and -xy) decode through the module
#    to the pixels that ImageMagick gives, and the -xy dump to the ZPixmap dump's pixels;
#  - files that the module writes (X11 at 1, 4, 8 and 24 bits) decode in ImageMagick and in
#    netpbm's xwdtopnm to the source pixels, and xwud shows them.
# Usage: xvfb_peers.sh PATH/TO/xwdtool
set -u
tool=$1
for needed in Xvfb xwd xwud xlogo convert compare xwdtopnm xsetroot; do
  command -v "$needed" >/dev/null || { echo "missing $needed"; exit 1; }
done
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/live_lib.sh"

for depth in 8 16 24; do
  xvfb_start "$depth" || { fail "$XVFB_ERROR"; continue; }
  d=${XVFB_DISPLAY#:}
  # A window with drawn content: a plain root background reads back as zeros from -xy dumps.
  DISPLAY=":$d" xsetroot -solid navy
  DISPLAY=":$d" xlogo -geometry 90x70+20+15 -fg orange -bg darkgreen &
  xvfb_track $!
  sleep 1
  DISPLAY=":$d" xwd -root -silent >"$work/z$depth.xwd"
  DISPLAY=":$d" xwd -root -xy -silent >"$work/xy$depth.xwd"
  fuzz=0; [ "$depth" = 16 ] && fuzz=0.5%
  "$tool" convert --quiet "$work/z$depth.xwd" "$work/z$depth.ppm" || fail "decode z$depth"
  "$tool" convert --quiet "$work/xy$depth.xwd" "$work/xy$depth.ppm" || fail "decode xy$depth"
  convert "xwd:$work/z$depth.xwd" "ppm:$work/im$depth.ppm" || fail "ImageMagick z$depth"
  n=$(differing "$work/z$depth.ppm" "$work/im$depth.ppm" "$fuzz"); [ "$n" = 0 ] || fail "depth $depth: $n pixels differ from ImageMagick"
  n=$(differing "$work/z$depth.ppm" "$work/xy$depth.ppm" 0); [ "$n" = 0 ] || fail "depth $depth: -xy dump differs in $n pixels"
  echo "depth $depth screen: checked"
done

# Sources the written depths hold exactly, at a prime size.
convert -size 113x157 gradient:navy-orange +dither -colors 2 -depth 8 "$work/src1.ppm"
convert -size 113x157 plasma:fractal -seed 7 +dither -colors 16 -depth 8 "$work/src4.ppm" 2>/dev/null ||
  convert -size 113x157 gradient:red-blue +dither -colors 16 -depth 8 "$work/src4.ppm"
convert -size 113x157 gradient:red-blue +dither -colors 200 -depth 8 "$work/src8.ppm"
convert -size 113x157 gradient:red-blue -swirl 90 -depth 8 "$work/src24.ppm"
xvfb_start 24 || fail "for xwud: $XVFB_ERROR"
d=${XVFB_DISPLAY#:}
for bits in 1 4 8 24; do
  out="$work/out$bits.xwd"
  "$tool" convert --quiet --bpp "$bits" "$work/src$bits.ppm" "$out" || { fail "write $bits"; continue; }
  convert "xwd:$out" "ppm:$work/im_out$bits.ppm" || fail "ImageMagick refuses $bits-bit file"
  xwdtopnm "$out" >"$work/np_out$bits.pnm" 2>/dev/null || fail "xwdtopnm refuses $bits-bit file"
  convert "$work/np_out$bits.pnm" "ppm:$work/np_out$bits.ppm"
  for peer in im np; do
    n=$(differing "$work/src$bits.ppm" "$work/${peer}_out$bits.ppm" 0)
    [ "$n" = 0 ] || fail "$bits-bit file: $peer decodes $n pixels differently"
  done
  DISPLAY=":$d" xwud -in "$out" >"$work/xwud$bits.log" 2>&1 &
  viewer=$!
  sleep 1
  if kill -0 "$viewer" 2>/dev/null; then kill "$viewer"; else fail "xwud refused the $bits-bit file: $(cat "$work/xwud$bits.log")"; fi
  echo "$bits-bit file: checked"
done

if [ "$failures" = 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
