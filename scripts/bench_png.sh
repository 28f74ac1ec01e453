#!/usr/bin/env bash
# Times the whole `xwdtool convert in.xwd out.png` process against ImageMagick, GraphicsMagick,
# ffmpeg and `xwdtopnm | pnmtopng`, side by side in one run, on a set of pictures:
#   screenshot      an Xvfb screen (3840x2160) with windows and text in colour (a palette PNG)
#   greydesk        an Xvfb screen (3840x2160), grey root, black-and-white windows and text
#   plasma          ImageMagick's plasma:fractal, 3840x2160 (photo-like noise)
#   photo-NAME      photographs of Debian's plasma-workspace-wallpapers (2560x1600 JPEGs)
#   render-NAME     rendered wallpapers of gnome-backgrounds (4096x4096) and desktop-base
#   gradient-NAME   ImageMagick's linear and radial gradients, 3840x2160
# each at 1, 4, 8 and all cores (taskset -c F-(F+N-1), F = FIRST_CORE, default 0). Prints per picture and core count the
# median times, the ratio fastest peer / xwdtool (of median wall times, and of mean CPU times,
# user + system: on a shared machine the one-core wall times include waits for the core), and
# the PNG sizes against ImageMagick's.
#
# With LEVELS set ("1 3 5 7 9"), times xwdtool alone at each --compression level on one core
# (CPU, default 13) instead (CPU time, user + system, mean of RUNS), and prints size /
# ImageMagick's per level: the table the default
# level is chosen from.
#
# usage: scripts/bench_png.sh [BUILD_DIR]          (default: build; a Release build)
# environment: RUNS (default 7), CORES ("1 4 8 all": all = the cores from FIRST_CORE on),
#              FIRST_CORE (default 0: keeps the runs off the cores below it), PICTURES (names, default all),
#              BENCH_DIR (keep inputs and outputs), LEVELS, CPU, XWDTOOL_OPTS (options for
#              xwdtool's convert in the peer table, e.g. "--compression 6"), PIPE (1: every
#              tool reads the XWD from a pipe, `cat in.xwd | ...`; ffmpeg 5.1 is left out, as its
#              xwd_pipe input finds no stream in a pipe: "Output file #0 does not contain any stream")
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$root/scripts/packages.sh"
need_packages bench
build=$(cd "${1:-$root/build}" && pwd)
xwdtool=$build/bin/xwdtool
runs=${RUNS:-7}
all=$(nproc)
cores=${CORES:-"1 4 8 all"}
first=${FIRST_CORE:-0}
cpu=${CPU:-13}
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
# A grey desktop: grey root, the applications in their black-and-white defaults.
greydesk() {
    local out=$1 fd pids=() xvfb d
    exec {fd}> "$dir/display"
    Xvfb -displayfd "$fd" -screen 0 3840x2160x24 -nolisten tcp > "$dir/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do d=$(cat "$dir/display"); [[ -n $d ]] && break; sleep 0.1; done
    export DISPLAY=:$d
    xsetroot -solid grey50
    xlogo -geometry 600x600+100+100 & pids+=($!)
    xclock -geometry 400x400+800+100 & pids+=($!)
    xcalc -geometry 400x500+1700+100 & pids+=($!)
    if command -v xterm > /dev/null; then
        for g in 160x50+100+800 160x50+1500+800 120x40+2500+100; do
            xterm -geometry "$g" -e bash -c \
                "ls -la /usr/bin /usr/lib | head -300; grep -n the $root/README.md | head -300; sleep 100" &
            pids+=($!)
        done
    fi
    xedit -geometry 900x900+2800+1200 "$root/README.md" & pids+=($!)
    sleep 4
    xwd -root -display ":$d" -silent > "$out"
    kill "${pids[@]}" 2> /dev/null || true
    kill "$xvfb"
    wait 2> /dev/null || true
    exec {fd}>&-
}
# A picture ImageMagick reads or makes (its arguments before the output), as a 32-bit XWD
# through a PPM, so that no alpha comes along.
from_image() {
    local out=${*: -1}
    [[ -s $out ]] && return
    "$im" "${@:1:$#-1}" -alpha off -depth 8 "$dir/from.ppm"
    "$xwdtool" convert --bpp 32 "$dir/from.ppm" "$out"
    rm -f "$dir/from.ppm"
}
photos=/usr/share/wallpapers
gnome=/usr/share/backgrounds/gnome
all_pictures="screenshot greydesk plasma"
all_pictures+=" photo-EveningGlow photo-Path photo-FallenLeaf photo-ColdRipple photo-OneStandsOut"
all_pictures+=" render-adwaita render-pixels render-debian-grub gradient-linear gradient-diagonal gradient-radial"
pictures=${PICTURES:-$all_pictures}
for pic in $pictures; do
    out=$dir/$pic.xwd
    [[ -s $out ]] && continue
    case $pic in
    screenshot) screenshot "$out" ;;
    greydesk) greydesk "$out" ;;
    plasma)
        "$im" -size 3840x2160 -seed 1 plasma:fractal -depth 8 "$dir/plasma.ppm"
        "$xwdtool" convert --bpp 32 "$dir/plasma.ppm" "$out"
        rm -f "$dir/plasma.ppm" ;;
    photo-*)
        src=$photos/${pic#photo-}/contents/images/2560x1600.jpg
        [[ -f $src ]] || { echo "missing $src (Debian package plasma-workspace-wallpapers)" >&2; exit 2; }
        from_image "$src" "$out" ;;
    render-debian-grub)
        src=/usr/share/desktop-base/emerald-theme/grub/grub-16x9.png
        [[ -f $src ]] || { echo "missing $src (Debian package desktop-base)" >&2; exit 2; }
        from_image "$src" "$out" ;;
    render-*)
        src=$gnome/${pic#render-}-l.webp
        [[ -f $src ]] || { echo "missing $src (Debian package gnome-backgrounds)" >&2; exit 2; }
        from_image "$src" "$out" ;;
    gradient-linear) from_image -size 3840x2160 gradient:navy-orange "$out" ;;
    gradient-diagonal) from_image -size 3840x2160 -define gradient:angle=30 gradient:gold-purple "$out" ;;
    gradient-radial) from_image -size 3840x2160 radial-gradient:white-darkgreen "$out" ;;
    *) echo "unknown picture $pic" >&2; exit 2 ;;
    esac
done

# ---- levels: xwdtool alone, one core ----
if [[ -n ${LEVELS:-} ]]; then
    printf '%-22s %9s %11s' picture pixels "IM bytes"
    for l in $LEVELS; do printf ' %8s %6s' "L$l cpu" "/IM"; done
    echo
    for pic in $pictures; do
        in=$dir/$pic.xwd
        "$im" "$in" "$dir/o.imagemagick.png"
        imsize=$(stat -c %s "$dir/o.imagemagick.png")
        printf '%-22s %9s %11d' "$pic" "$(identify -format '%wx%h' "$dir/o.imagemagick.png")" "$imsize"
        args=()
        for l in $LEVELS; do
            args+=(-n "L$l" "taskset -c $cpu $xwdtool convert --compression $l $in $dir/o.L$l.png")
        done
        hyperfine -N -w 1 -r "$runs" --export-json "$dir/$pic.levels.json" "${args[@]}" > /dev/null 2>&1
        for l in $LEVELS; do
            ms=$(python3 -c 'import json,sys; r={x["command"]: x["user"] + x["system"] for x in json.load(open(sys.argv[1]))["results"]}; print("%.0f" % (r[sys.argv[2]] * 1000))' "$dir/$pic.levels.json" "L$l")
            size=$(stat -c %s "$dir/o.L$l.png")
            printf ' %8s %6.3f' "$ms" "$(python3 -c "print($size / $imsize)")"
        done
        echo
    done
    exit 0
fi

# ---- times ----
declare -A cmd=(
    [xwdtool]="$xwdtool convert ${XWDTOOL_OPTS:-} IN $dir/o.xwdtool.png"
    [imagemagick]="$im IN $dir/o.imagemagick.png"
    [graphicsmagick]="gm convert IN $dir/o.graphicsmagick.png"
    [ffmpeg]="ffmpeg -v error -y -i IN $dir/o.ffmpeg.png"
    [netpbm]="sh -c 'xwdtopnm IN 2>/dev/null | pnmtopng > $dir/o.netpbm.png'"
)
tools="xwdtool imagemagick graphicsmagick ffmpeg netpbm"
if [[ ${PIPE:-0} == 1 ]]; then
    cmd=(
        [xwdtool]="sh -c 'cat IN | $xwdtool convert ${XWDTOOL_OPTS:-} - $dir/o.xwdtool.png'"
        [imagemagick]="sh -c 'cat IN | $im xwd:- $dir/o.imagemagick.png'"
        [graphicsmagick]="sh -c 'cat IN | gm convert xwd:- $dir/o.graphicsmagick.png'"
        [netpbm]="sh -c 'cat IN | xwdtopnm 2>/dev/null | pnmtopng > $dir/o.netpbm.png'"
    )
    tools="xwdtool imagemagick graphicsmagick netpbm"
fi
printf '%-22s %-5s' picture cores
for t in $tools; do printf ' %15s' "$t ms"; done
printf ' %12s %11s %9s %12s %12s\n' "peer/ours" "(cpu time)" "ours cpu" "size ours" "ours/IM"
for pic in $pictures; do
    in=$dir/$pic.xwd
    for c in $cores; do
        n=$c; [[ $c == all ]] && n=$((all - first))
        mask=$first-$((first + n - 1))
        args=()
        for t in $tools; do args+=(-n "$t" "taskset -c $mask ${cmd[$t]//IN/$in}"); done
        hyperfine -N -w 1 -r "$runs" --export-json "$dir/$pic.$c.json" "${args[@]}" > /dev/null 2>&1 ||
            hyperfine -w 1 -r "$runs" --export-json "$dir/$pic.$c.json" "${args[@]}" > /dev/null
        python3 - "$dir/$pic.$c.json" "$pic" "$c" "$dir" "$tools" <<'PY'
import json, os, sys
results = json.load(open(sys.argv[1]))["results"]
res = {r["command"]: r["median"] * 1000 for r in results}
cpu = {r["command"]: (r["user"] + r["system"]) * 1000 for r in results}
pic, c, d = sys.argv[2], sys.argv[3], sys.argv[4]
tools = sys.argv[5].split()
ours = res["xwdtool"]
fastest = min(res[t] for t in tools[1:])
fastest_cpu = min(cpu[t] for t in tools[1:])
size = lambda t: os.path.getsize(f"{d}/o.{t}.png")
print(f"{pic:<22} {c:<5}" + "".join(f" {res[t]:15.0f}" for t in tools) +
      f" {fastest / ours:11.1f}x {fastest_cpu / cpu['xwdtool']:10.1f}x {cpu['xwdtool']:9.0f}" +
      f" {size('xwdtool'):12d} {size('xwdtool') / size('imagemagick'):12.4f}")
PY
    done
done
# pixels: xwdtool's PNG against ImageMagick's decode of the same XWD
for pic in $pictures; do
    "$xwdtool" convert "$dir/$pic.xwd" "$dir/o.xwdtool.png"
    "$im" "$dir/$pic.xwd" "$dir/o.imagemagick.png"
    printf '%s: differing pixels against ImageMagick: %s\n' "$pic" \
        "$("${im%convert}compare" -metric AE "$dir/o.xwdtool.png" "$dir/o.imagemagick.png" null: 2>&1 || true)"
done
