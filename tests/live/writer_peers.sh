#!/usr/bin/env bash
# Cross-checks with another program that writes and reads XWD files: ffmpeg or GraphicsMagick.
#  - Read: files the peer writes (ffmpeg: every pixel format its XWD encoder takes; gm: its
#    default and its colour-reduction options) decode through the module to the peer's own
#    picture of the same pixels, within 1 for 5- and 6-bit channels and exactly elsewhere.
#  - Write: files the module writes (X11 at 1, 4, 8, 24 bits, X10 at 1, 4, 8) decode in the
#    peer to the source pixels, except the peer's known faults listed below.
# Pictures have odd and prime sizes so that rows end inside a byte and inside a scanline pad.
# Usage: writer_peers.sh ffmpeg|gm PATH/TO/xwdtool PATH/TO/pnmcheck
set -u
peer=$1 tool=$2 check=$3
case $peer in
  ffmpeg | gm) command -v "$peer" >/dev/null || { echo "FAIL: missing $peer"; exit 1; } ;;
  *) echo "usage: $0 ffmpeg|gm XWDTOOL PNMCHECK"; exit 2 ;;
esac
for f in "$tool" "$check"; do [ -x "$f" ] || { echo "FAIL: missing $f"; exit 1; }; done
. "$(dirname "$0")/live_lib.sh"
ffmpeg() { command ffmpeg -nostdin -hide_banner -v error -y "$@"; }

# Valid files of ours that a peer misreads or refuses: the peer's faults, not bent around.
# An entry that starts reading correctly fails the test, so the table stays true.
#   PEER  CASE (x11-BITS or x10-BITS)  reason
peer_faults='
ffmpeg x11-1 reads a 1-bit file from the colour map on: the map'"'"'s bytes become its first pixels
ffmpeg x11-4 refuses 4-bit pixels ("Not yet implemented in FFmpeg, patches welcome")
ffmpeg x10-1 reads X11 files only ("unsupported version")
ffmpeg x10-4 reads X11 files only ("unsupported version")
ffmpeg x10-8 reads X11 files only ("unsupported version")
gm x10-1 reads X11 files only ("invalid file format version")
gm x10-4 reads X11 files only ("invalid file format version")
gm x10-8 reads X11 files only ("invalid file format version")
'
peer_fault() { grep -m1 "^$peer $1 " <<<"$peer_faults" | cut -d' ' -f3-; }

# A 32-bit big-endian header field of an X11 file (field index).
field() { od -An -tu4 --endian=big -j$(($2 * 4)) -N4 "$1" | tr -d ' '; }

"$check" gen colour 113 157 "$work/colour.ppm" &&
  "$check" gen colour 7 3 "$work/small.ppm" &&
  "$check" gen grey 113 157 "$work/grey.pgm" &&
  "$check" gen bilevel 37 11 "$work/bilevel.pbm" || { echo "FAIL: pictures"; exit 1; }
pictures=(colour.ppm small.ppm grey.pgm bilevel.pbm)

# ---- read: the peer's files ---------------------------------------------------------------
read_case() {  # name expected.ppm tolerance   (the peer's file is $work/$name.xwd)
  local name=$1 out
  if ! "$tool" convert --quiet "$work/$name.xwd" "$work/$name.ours.ppm" 2>"$work/err"; then
    fail "read $name: we refuse the file: $(cat "$work/err")"
  elif out=$("$check" cmp "$work/$name.ours.ppm" "$2" "$3" 2>&1); then
    echo "ok:   read $name"
  else
    fail "read $name: ours against $peer's: $out"
  fi
}

if [ "$peer" = ffmpeg ]; then
  formats=(rgb24 bgr24 rgb565be rgb565le bgr565be bgr565le rgb555be rgb555le bgr555be bgr555le
           bgra rgba argb abgr rgb8 bgr8 rgb4_byte bgr4_byte pal8 gray monow)
  listed=$(command ffmpeg -hide_banner -h encoder=xwd 2>/dev/null | sed -n 's/.*pixel formats: //p')
  for fmt in $listed; do
    [[ " ${formats[*]} " == *" $fmt "* ]] || fail "ffmpeg's XWD encoder lists $fmt, which this test lacks"
  done
  for fmt in "${formats[@]}"; do
    tolerance=0
    case $fmt in *565* | *555*) tolerance=1 ;; esac
    for pic in "${pictures[@]}"; do
      name=${fmt}_${pic%.*}
      if ! ffmpeg -i "$work/$pic" -vf "format=$fmt" -c:v xwd -frames:v 1 -update 1 "$work/$name.xwd" ||
         ! ffmpeg -i "$work/$pic" -vf "format=$fmt,format=rgb24" -frames:v 1 -update 1 "$work/$name.ppm"; then
        fail "ffmpeg could not write $name"
        continue
      fi
      read_case "$name" "$work/$name.ppm" "$tolerance"
    done
  done
else
  options=("" "-colors 256" "-colors 16" "-colors 2" "-monochrome" "-type Grayscale" "-type Palette")
  for opt in "${options[@]}"; do
    for pic in "${pictures[@]}"; do
      name=${pic%.*}$(tr -d ' ' <<<"$opt")
      # shellcheck disable=SC2086 # the options are words
      if ! gm convert "$work/$pic" $opt "$work/$name.xwd" ||
         ! gm convert "$work/$pic" $opt "$work/$name.8.ppm" ||
         ! gm convert "$work/$pic" $opt -depth 16 "$work/$name.16.ppm"; then
        fail "gm could not write $name"
        continue
      fi
      # gm works in 16 bits: a colour map holds its 16-bit colours, which an X server shows by
      # their high byte (pnmcheck reads 16-bit samples so); pixels without a map hold gm's own
      # 8-bit values.
      expected=$work/$name.8.ppm
      [ "$(field "$work/$name.xwd" 19)" != 0 ] && expected=$work/$name.16.ppm
      read_case "$name" "$expected" 0
    done
  done
fi

# ---- write: our files ---------------------------------------------------------------------
for size in 113x157 7x3; do
  w=${size%x*} h=${size#*x}
  "$check" gen colours:2 "$w" "$h" "$work/w1_$size.ppm"
  "$check" gen colours:16 "$w" "$h" "$work/w4_$size.ppm"
  "$check" gen colours:200 "$w" "$h" "$work/w8_$size.ppm"
  cp "$work/$([ "$size" = 7x3 ] && echo small || echo colour).ppm" "$work/w24_$size.ppm"
done
for generation in x11 x10; do
  for bits in 1 4 8 24; do
    [ "$generation$bits" = x1024 ] && continue  # X10 files hold at most 8 planes
    known=$(peer_fault "$generation-$bits")
    for size in 113x157 7x3; do
      name=ours_$generation-${bits}_$size
      src=$work/w${bits}_$size.ppm
      "$tool" convert --quiet "--$generation" --bpp "$bits" "$src" "$work/$name.xwd" ||
        { fail "write $name"; continue; }
      if [ "$peer" = ffmpeg ]; then
        ffmpeg -i "$work/$name.xwd" -pix_fmt rgb24 -frames:v 1 -update 1 "$work/$name.ppm" 2>"$work/err"
      else
        gm convert "$work/$name.xwd" -depth 8 "$work/$name.ppm" 2>"$work/err"
      fi
      status=$?
      if [ $status = 0 ] && [ -s "$work/$name.ppm" ]; then
        out=$("$check" cmp "$work/$name.ppm" "$src" 0 2>&1) && result=same || result="misread: $out"
      else
        result="refused (exit $status): $(head -3 "$work/err" | tr '\n' ' ')"
      fi
      if [ -z "$known" ]; then
        [ "$result" = same ] && echo "ok:   $peer reads $name" || fail "$peer $result ($name)"
      elif [ "$result" = same ]; then
        fail "$peer now reads $name; take it out of the peer's faults"
      else
        echo "ok:   $peer's fault on $name, as known: $known; $result"
        if [ "$peer$generation$bits" = ffmpegx111 ]; then  # the evidence, for the log
          echo "      the file's colour map: $(od -An -tx1 -j"$(field "$work/$name.xwd" 0)" -N12 "$work/$name.xwd")"
          echo "      ffmpeg's first pixels: $(ffmpeg -i "$work/$name.xwd" -f rawvideo -pix_fmt monow \
                                                 -frames:v 1 - 2>/dev/null | od -An -tx1 -N12)"
        fi
      fi
    done
  done
done

if [ "$failures" = 0 ]; then echo "$peer: all checks passed"; exit 0; fi
echo "$peer: $failures checks failed"
exit 1
