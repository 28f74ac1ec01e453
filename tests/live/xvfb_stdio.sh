#!/usr/bin/env bash
# Live: a screen dump piped straight into xwdtool, `xwd -root | xwdtool convert - out.png`, at
# depths 8, 16 and 24, ZPixmap and -xy, gives the pixels ImageMagick decodes from the same
# dump saved to a file. ImageMagick refuses -xy dumps of 16 and 24 bits (theirs): those are
# compared with its decode of the ZPixmap dump of the same, unchanged screen.
# Usage: xvfb_stdio.sh PATH/TO/xwdtool
set -u
tool=$1
for needed in Xvfb xwd xlogo xsetroot compare pngcheck; do
  command -v "$needed" >/dev/null || { echo "missing $needed"; exit 1; }
done
[ -x /usr/bin/convert ] || { echo "missing /usr/bin/convert"; exit 1; }
. "$(dirname "$0")/xvfb_lib.sh"
. "$(dirname "$0")/live_lib.sh"

for depth in 8 16 24; do
  xvfb_start "$depth" 200x150 || { fail "$XVFB_ERROR"; continue; }
  DISPLAY=$XVFB_DISPLAY xsetroot -solid navy
  DISPLAY=$XVFB_DISPLAY xlogo -geometry 90x70+20+15 -fg orange -bg darkgreen &
  xvfb_track $!
  sleep 1
  fuzz=0; [ "$depth" = 16 ] && fuzz=0.5%
  for form in z xy; do
    flags=-silent; [ $form = xy ] && flags="-silent -xy"
    name=$form$depth
    # shellcheck disable=SC2086
    xwd -root -display "$XVFB_DISPLAY" $flags | tee "$work/$name.xwd" |
      "$tool" convert --quiet - "$work/$name.png" 2>"$work/$name.err" ||
      { fail "$name: $(cat "$work/$name.err")"; continue; }
    pngcheck -q "$work/$name.png" >/dev/null || fail "$name: pngcheck refuses the PNG"
    want=$work/im_$name.ppm
    if ! /usr/bin/convert "xwd:$work/$name.xwd" "ppm:$want" 2>"$work/im_$name.err"; then
      if [ $form = xy ] && [ -f "$work/im_z$depth.ppm" ]; then
        echo "ImageMagick refuses the -xy dump at depth $depth: compared with its ZPixmap decode"
        want=$work/im_z$depth.ppm
      else
        fail "ImageMagick $name: $(cat "$work/im_$name.err")"
        continue
      fi
    fi
    n=$(differing "$work/$name.png" "$want" "$fuzz")
    [ "$n" = 0 ] || fail "depth $depth $form: $n pixels differ from ImageMagick"
    echo "depth $depth $form through a pipe: checked"
  done
done

if [ "$failures" = 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
