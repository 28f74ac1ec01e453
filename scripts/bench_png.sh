#!/usr/bin/env bash
# Times the whole `xwdtool convert in.xwd out.png` process against ImageMagick, GraphicsMagick,
# ffmpeg and `xwdtopnm | pnmtopng` on two 3840x2160 pictures: an Xvfb screenshot with windows
# and text, and ImageMagick's plasma:fractal (photo-like), each at 1, 4, 8 and all cores
# (taskset -c 0-(N-1)), side by side in one run. Prints per picture and core count the median
# times, the ratio fastest peer / xwdtool, and the PNG sizes against ImageMagick's.
#
# usage: scripts/bench_png.sh [BUILD_DIR]          (default: build; a Release build)
# environment: RUNS (default 7), CORES ("1 4 8 all"), BENCH_DIR (keep inputs and outputs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
xwdtool=$build/bin/xwdtool
runs=${RUNS:-7}
all=$(nproc)
cores=${CORES:-"1 4 8 all"}
im=/usr/bin/convert
for p in "$xwdtool" "$im" gm ffmpeg xwdtopnm pnmtopng Xvfb xwd hyperfine taskset; do
    command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 2; }
done
dir=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/xwd-png.XXXXXX")}
mkdir -p "$dir"
[[ -n ${BENCH_DIR:-} ]] || trap 'rm -rf "$dir"' EXIT

# ---- the pictures ----
screenshot() {
    local out=$1 fd pids=() xvfb d
    exec {fd}> "$dir/display"
    Xvfb -displayfd "$fd" -screen 0 3840x2160x24 -nolisten tcp > "$dir/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do d=$(cat "$dir/display"); [[ -n $d ]] && break; sleep 0.1; done
    export DISPLAY=:$d
    xlogo -fg red -bg yellow -geometry 600x600+100+100 & pids+=($!)
    xclock -fg navy -hd green -bg lightgrey -geometry 400x400+800+100 & pids+=($!)
    xeyes -geometry 300x200+1300+100 & pids+=($!)
    xcalc -geometry 400x500+1700+100 & pids+=($!)
    if command -v xterm > /dev/null; then
        for g in 160x50+100+800 160x50+1500+800 120x40+2500+100; do
            xterm -geometry "$g" -fg black -bg ivory -e bash -c \
                "ls -la --color=always /usr/bin /usr/lib | head -300; grep --color=always -n the $root/README.md | head -300; sleep 100" &
            pids+=($!)
        done
    fi
    xedit -geometry 900x900+2800+1200 "$root/README.md" & pids+=($!)
    xman -geometry 500x600+3000+100 & pids+=($!)
    sleep 4
    xwd -root -display ":$d" -silent > "$out"
    kill "${pids[@]}" 2> /dev/null || true
    kill "$xvfb"
    wait 2> /dev/null || true
    exec {fd}>&-
}
[[ -s $dir/screenshot.xwd ]] || screenshot "$dir/screenshot.xwd"
if [[ ! -s $dir/plasma.xwd ]]; then
    "$im" -size 3840x2160 -seed 1 plasma:fractal -depth 8 "$dir/plasma.ppm"
    "$xwdtool" convert --bpp 32 "$dir/plasma.ppm" "$dir/plasma.xwd"
fi

# ---- times ----
declare -A cmd=(
    [xwdtool]="$xwdtool convert IN $dir/o.xwdtool.png"
    [imagemagick]="$im IN $dir/o.imagemagick.png"
    [graphicsmagick]="gm convert IN $dir/o.graphicsmagick.png"
    [ffmpeg]="ffmpeg -v error -y -i IN $dir/o.ffmpeg.png"
    [netpbm]="sh -c 'xwdtopnm IN 2>/dev/null | pnmtopng > $dir/o.netpbm.png'"
)
tools="xwdtool imagemagick graphicsmagick ffmpeg netpbm"
printf '%-11s %-5s' picture cores
for t in $tools; do printf ' %15s' "$t ms"; done
printf ' %12s %12s %12s\n' "peer/ours" "size ours" "ours/IM"
for pic in screenshot plasma; do
    in=$dir/$pic.xwd
    for c in $cores; do
        n=$c; [[ $c == all ]] && n=$all
        mask=0-$((n - 1))
        args=()
        for t in $tools; do args+=(-n "$t" "taskset -c $mask ${cmd[$t]//IN/$in}"); done
        hyperfine -N -w 1 -r "$runs" --export-json "$dir/$pic.$c.json" "${args[@]}" > /dev/null 2>&1 ||
            hyperfine -w 1 -r "$runs" --export-json "$dir/$pic.$c.json" "${args[@]}" > /dev/null
        python3 - "$dir/$pic.$c.json" "$pic" "$c" "$dir" <<'PY'
import json, os, sys
res = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
pic, c, d = sys.argv[2], sys.argv[3], sys.argv[4]
tools = ["xwdtool", "imagemagick", "graphicsmagick", "ffmpeg", "netpbm"]
ours = res["xwdtool"]
fastest = min(res[t] for t in tools[1:])
size = lambda t: os.path.getsize(f"{d}/o.{t}.png")
print(f"{pic:<11} {c:<5}" + "".join(f" {res[t]:15.0f}" for t in tools) +
      f" {fastest / ours:11.1f}x {size('xwdtool'):12d} {size('xwdtool') / size('imagemagick'):12.4f}")
PY
    done
done
# pixels: xwdtool's PNG against ImageMagick's decode of the same XWD
for pic in screenshot plasma; do
    "$xwdtool" convert "$dir/$pic.xwd" "$dir/o.xwdtool.png"
    "$im" "$dir/$pic.xwd" "$dir/o.imagemagick.png"
    printf '%s: differing pixels against ImageMagick: %s\n' "$pic" \
        "$("${im%convert}compare" -metric AE "$dir/o.xwdtool.png" "$dir/o.imagemagick.png" null: 2>&1 || true)"
done
