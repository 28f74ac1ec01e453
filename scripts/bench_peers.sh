#!/usr/bin/env bash
# Times, in one run and on the same files, an XWD to PAM conversion by
#   xwdtool convert FILE out.pam           (this project, through the filter module)
#   xwdtopnm FILE > out.pnm                (netpbm)
#   convert xwd:FILE pam:out.pam           (ImageMagick)
# and prints the ratios peer time / xwdtool time, then the peak resident memory of each
# program against the size of the bitmap that xwdtool holds.
#
# The input files are written by the benchmark program (bin/xwd_bench --xwd-write-only), so
# the build must have XWD_BENCH on and the targets xwd_bench and xwdtool built.
#
# usage: scripts/bench_peers.sh [BUILD_DIR]        (default: build)
# environment:
#   CASES=a,b,...   cases to convert (names as `bin/xwd_bench --xwd-list` prints them)
#   SIZE=N          side of the square images (default 4096)
#   RUNS=N          timed runs per command (default 10), WARMUP=N (default 2)
#   BENCH_DIR=DIR   keep the inputs and outputs in DIR (default: a scratch folder, removed)
#   IM_CONVERT=CMD  ImageMagick's converter (default: magick, else /usr/bin/convert, else
#                   convert on PATH)
#   NO_HYPERFINE=1  time with bash loops even when hyperfine is installed
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" && pwd)
xwdtool=$build/bin/xwdtool
bench=$build/bin/xwd_bench
runs=${RUNS:-10}
warmup=${WARMUP:-2}
size=${SIZE:-4096}
cases=${CASES:-z32_lsb_$size,z32_lsb_$((2 * size)),z32_msb_$size,z16_565_$size,z16_555_$size,z8_pseudo_$size,z4_lsb_$size,z1_lsb_$size,z1_narrow_64x1M,xy8_$size,xy24_$size,x10_z8_$size}

for program in "$xwdtool" "$bench"; do
    if [[ ! -x $program ]]; then
        echo "missing $program: build the targets xwdtool and xwd_bench in $build" >&2
        exit 2
    fi
done
if ! command -v xwdtopnm > /dev/null; then
    echo "xwdtopnm (netpbm) is not installed" >&2
    exit 2
fi
if [[ -n ${IM_CONVERT:-} ]]; then
    im=$IM_CONVERT
elif command -v magick > /dev/null; then
    im=magick
elif [[ -x /usr/bin/convert ]]; then
    im=/usr/bin/convert
elif command -v convert > /dev/null; then
    im=convert
else
    echo "ImageMagick's convert is not installed" >&2
    exit 2
fi

if [[ -n ${BENCH_DIR:-} ]]; then
    dir=$BENCH_DIR
    mkdir -p "$dir"
else
    dir=$(mktemp -d "${TMPDIR:-/tmp}/xwd-peers.XXXXXX")
    trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir/in" "$dir/out"

use_hyperfine=0
if [[ -z ${NO_HYPERFINE:-} ]] && command -v hyperfine > /dev/null; then use_hyperfine=1; fi
gnu_time=0
if [[ -x /usr/bin/time ]] && /usr/bin/time -v true > /dev/null 2>&1; then gnu_time=1; fi

echo "machine: $(nproc --all) cores ($(nproc) usable here), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "xwdtool: $xwdtool"
echo "netpbm:  $(command -v xwdtopnm) ($(xwdtopnm -version 2>&1 | grep -m1 -i 'netpbm' | sed 's/^ *//'))"
echo "IM:      $im ($($im -version 2>/dev/null | head -1))"
echo "timing:  $([[ $use_hyperfine == 1 ]] && hyperfine --version || echo "bash loops of $runs runs")"
echo "files:   $dir/in"
echo

"$bench" --xwd-dir="$dir/in" --xwd-cases="$cases" --xwd-write-only > "$dir/files.txt"

# The three commands for one input, as shell text.
cmd_xwdtool() { printf '%q convert %q %q' "$xwdtool" "$1" "$dir/out/xwdtool.pam"; }
cmd_netpbm() { printf 'xwdtopnm %q > %q' "$1" "$dir/out/netpbm.pnm"; }
cmd_im() { printf '%s %q %q' "$im" "xwd:$1" "pam:$dir/out/im.pam"; }

# Runs a command once; prints "ok" or the first line of its complaint.
try_once() {
    local out
    if out=$(bash -c "$1" 2>&1 > /dev/null); then
        echo ok
    else
        echo "fails: $(printf '%s' "$out" | head -1 | cut -c1-60)"
    fi
}

# Mean seconds of each command, space-separated, "-" for one that fails.
time_commands() {
    local -a names=() commands=()
    local i
    for ((i = 1; i <= $#; i += 2)); do
        names+=("${!i}")
        local j=$((i + 1))
        commands+=("${!j}")
    done
    if [[ $use_hyperfine == 1 ]]; then
        local -a args=()
        for ((i = 0; i < ${#names[@]}; ++i)); do args+=(-n "${names[i]}" "${commands[i]}"); done
        hyperfine --style none --warmup "$warmup" --runs "$runs" --export-csv "$dir/times.csv" \
            "${args[@]}" > /dev/null 2>&1
        local name
        for name in "${names[@]}"; do
            awk -F, -v n="$name" 'NR > 1 && $1 == n { printf "%s ", $2 }' "$dir/times.csv"
        done
    else
        local c t
        for c in "${commands[@]}"; do
            for ((i = 0; i < warmup; ++i)); do bash -c "$c" > /dev/null 2>&1; done
            TIMEFORMAT=%R
            t=$({ time for ((i = 0; i < runs; ++i)); do bash -c "$c" > /dev/null 2>&1; done; } 2>&1)
            awk -v t="$t" -v n="$runs" 'BEGIN { printf "%.6f ", t / n }'
        done
    fi
    echo
}

# Peak resident set size of a command in KiB, or "-".
peak_rss() {
    if [[ $gnu_time == 0 ]]; then
        echo -
        return
    fi
    /usr/bin/time -v bash -c "exec $1" 2>&1 > /dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

fmt() { if [[ $1 == - ]]; then echo -; else awk -v t="$1" 'BEGIN { printf "%.4f", t }'; fi; }

declare -a rss_lines=()
printf '| %-18s | %7s | %10s | %10s | %10s | %9s | %9s | %-5s |\n' \
    file MiB "xwdtool s" "xwdtopnm s" "IM s" "netpbm/x" "IM/x" ">=3x"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "--------------------" "---------" "------------" \
    "------------" "------------" "-----------" "-----------" "-------"
while read -r name file; do
    mib=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1048576 }')
    a=$(cmd_xwdtool "$file")
    b=$(cmd_netpbm "$file")
    c=$(cmd_im "$file")
    sa=$(try_once "$a")
    sb=$(try_once "$b")
    sc=$(try_once "$c")
    args=()
    [[ $sa == ok ]] && args+=(xwdtool "$a")
    [[ $sb == ok ]] && args+=(xwdtopnm "$b")
    [[ $sc == ok ]] && args+=(im "$c")
    read -r -a times <<< "$(time_commands "${args[@]}")"
    k=0
    ta=-; tb=-; tc=-
    if [[ $sa == ok ]]; then ta=${times[k]}; k=$((k + 1)); fi
    if [[ $sb == ok ]]; then tb=${times[k]}; k=$((k + 1)); fi
    if [[ $sc == ok ]]; then tc=${times[k]}; fi
    read -r rb rc met < <(awk -v a="$ta" -v b="$tb" -v c="$tc" 'BEGIN {
        rb = (a != "-" && b != "-") ? sprintf("%.2f", b / a) : "-"
        rc = (a != "-" && c != "-") ? sprintf("%.2f", c / a) : "-"
        ok = (rb == "-" || rb + 0 >= 3) && (rc == "-" || rc + 0 >= 3)
        met = (a == "-" || (rb == "-" && rc == "-")) ? "-" : (ok ? "yes" : "NO")
        print rb, rc, met }')
    printf '| %-18s | %7s | %10s | %10s | %10s | %9s | %9s | %-5s |\n' "$name" "$mib" \
        "$(fmt "$ta")" "$(fmt "$tb")" "$(fmt "$tc")" "$rb" "$rc" "$met"
    [[ $sa != ok ]] && echo "    xwdtool $sa"
    [[ $sb != ok ]] && echo "    xwdtopnm $sb"
    [[ $sc != ok ]] && echo "    ImageMagick $sc"

    # The host bitmap of xwdtool: rows of 1, 4, 8 or 32 bits, padded to 32-bit units.
    info=$("$xwdtool" info --json "$file")
    bitmap=$(printf '%s' "$info" | awk '{
        match($0, /"width":[0-9]+/); w = substr($0, RSTART + 8, RLENGTH - 8)
        match($0, /"height":[0-9]+/); h = substr($0, RSTART + 9, RLENGTH - 9)
        match($0, /"bitsPerPixel":[0-9]+/); p = substr($0, RSTART + 15, RLENGTH - 15)
        w += 0; h += 0; p += 0
        s = (p == 1) ? 1 : (p <= 4) ? 4 : (p <= 8) ? 8 : 32
        printf "%d", int((w * s + 31) / 32) * 4 * h }')
    ra=-; rb2=-; rc2=-
    [[ $sa == ok ]] && ra=$(peak_rss "$a")
    [[ $sb == ok ]] && rb2=$(peak_rss "$b")
    [[ $sc == ok ]] && rc2=$(peak_rss "$c")
    rss_lines+=("$(awk -v n="$name" -v bm="$bitmap" -v a="$ra" -v b="$rb2" -v c="$rc2" 'BEGIN {
        m = bm / 1048576
        fa = (a == "-") ? "-" : sprintf("%.1f", a / 1024)
        fb = (b == "-") ? "-" : sprintf("%.1f", b / 1024)
        fc = (c == "-") ? "-" : sprintf("%.1f", c / 1024)
        ratio = (a == "-" || bm == 0) ? "-" : sprintf("%.2f", (a * 1024) / bm)
        printf "| %-18s | %10.1f | %11s | %8s | %12s | %12s |", n, m, fa, ratio, fb, fc }')")
done < "$dir/files.txt"

echo
echo "Ratios are peer time / xwdtool time (mean of $runs runs after $warmup warm-up runs; files in the page cache)."
echo
echo "Peak resident memory (MiB), /usr/bin/time -v:"
echo
printf '| %-18s | %10s | %11s | %8s | %12s | %12s |\n' file "bitmap MiB" "xwdtool RSS" "RSS/bmp" \
    "xwdtopnm RSS" "IM RSS"
printf '|%s|%s|%s|%s|%s|%s|\n' "--------------------" "------------" "-------------" "----------" \
    "--------------" "--------------"
for line in "${rss_lines[@]}"; do echo "$line"; done
