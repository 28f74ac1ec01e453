#!/usr/bin/env bash
# Throughput of `python3 -m xwdimage batch` on a Dask cluster against `xwdtool convert -j N`, on
# the same files in the same run: sets of 1280x800 Xvfb screenshots (SCREENS files each, hard
# links of 20 distinct dumps) and a few 3840x2160 pictures (a screenshot and a plasma), to PNG
# at the default level. The cores are those of CPUS: the last one runs the client, the one
# before it the scheduler, the others, from the first, the work. For each N of WORKERS:
# xwdtool -j N under taskset on the first N work cores (one PNG thread a job), and a running
# cluster of N dask-worker processes of one thread, worker i pinned to work core i. Prints
# files/s and MB/s (input bytes), the scaling efficiency (rate at N / (N x rate at 1); against
# the first N of WORKERS when that is not 1) and batch / xwdtool, for the whole command and for
# the batch's steady state: its time less the fixed cost of a batch of one file on the same
# cluster (starting the interpreter, importing Dask, connecting, listing, closing), measured in
# the same run.
#
# usage: scripts/bench_batch.sh [BUILD_DIR]      (default: build; a Release build)
# environment: CPUS (cores, as taskset -c takes them: "2-14", "8-14", "0,2,4-7"; default: those
#              this shell may run on), SCREENS ("2000": one set per count, e.g. "2000 10000"),
#              BIG (8: 0 leaves the large pictures out), WORKERS ("1 2 4 8"), RUNS (1: the
#              best of RUNS), BENCH_DIR (keep the pictures), PYTHON (/usr/bin/python3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
xwdtool=$build/bin/xwdtool
python=${PYTHON:-/usr/bin/python3}
screens=${SCREENS:-2000}
big=${BIG:-8}
workers=${WORKERS:-"1 2 4 8"}
runs=${RUNS:-1}
# The cores of CPUS, one a line.
expand_cpus() {
    local part
    tr ',' '\n' <<< "$1" | while read -r part; do
        if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}
cpus=${CPUS:-$(taskset -pc $$ | sed 's/.*: //')}
mapfile -t cores < <(expand_cpus "$cpus")
client_core=${cores[-1]} scheduler_core=${cores[-2]}
work_cores=("${cores[@]:0:${#cores[@]}-2}")
for n in $workers; do
    (( n <= ${#work_cores[@]} )) || { echo "CPUS=$cpus leaves ${#work_cores[@]} cores for work, not $n" >&2; exit 2; }
done
# work_cores_of N: the first N work cores, as taskset -c takes them.
work_cores_of() { local IFS=,; echo "${work_cores[*]:0:$1}"; }
for p in "$xwdtool" Xvfb xwd xterm xlogo convert dask-scheduler dask-worker taskset; do
    command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 2; }
done
dir=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/xwd-batch.XXXXXX")}
mkdir -p "$dir"
[[ -n ${BENCH_DIR:-} ]] || trap 'rm -rf "$dir"' EXIT
export XWDIMAGE_LIBRARY=$build/bin/libxwdimage.so XWDFILTER_MODULE=$build/bin/libxwdfilter.so
export PYTHONPATH=$root/consumers/python${PYTHONPATH:+:$PYTHONPATH}

# ---- the pictures ----
# screenshot OUT WIDTH HEIGHT SEED: windows and text at places that depend on SEED.
screenshot() {
    local out=$1 w=$2 h=$3 seed=$4 fd pids=() xvfb d
    exec {fd}> "$dir/display"
    Xvfb -displayfd "$fd" -screen 0 "${w}x${h}x24" -nolisten tcp > "$dir/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do d=$(cat "$dir/display"); [[ -n $d ]] && break; sleep 0.1; done
    export DISPLAY=:$d
    RANDOM=$seed
    xsetroot -solid "#$(printf '%02x%02x%02x' $((RANDOM % 256)) $((RANDOM % 256)) $((RANDOM % 256)))" || true
    xlogo -geometry 300x300+$((RANDOM % (w / 2)))+$((RANDOM % (h / 2))) & pids+=($!)
    xclock -geometry 200x200+$((RANDOM % (w / 2)))+$((RANDOM % (h / 2))) & pids+=($!)
    for i in 1 2; do
        xterm -geometry 90x30+$((RANDOM % (w / 3)))+$((RANDOM % (h / 3))) -fg black -bg ivory -e bash -c \
            "ls -la --color=always /usr/bin | head -$((100 + RANDOM % 200)); sleep 60" & pids+=($!)
    done
    sleep 3
    xwd -root -display ":$d" -silent > "$out"
    kill "${pids[@]}" 2> /dev/null || true
    kill "$xvfb"
    wait 2> /dev/null || true
    exec {fd}>&-
}
mkdir -p "$dir/distinct"
[[ -s $dir/distinct/s19.xwd ]] || for s in $(seq 0 19); do screenshot "$dir/distinct/s$s.xwd" 1280 800 "$s"; done
sets=()
for count in $screens; do
    sets+=("screens$count")
    [[ ! -d $dir/screens$count ]] || continue
    rm -rf "$dir/screens.new"
    mkdir -p "$dir/screens.new"
    for i in $(seq 0 $((count - 1))); do
        ln "$dir/distinct/s$((i % 20)).xwd" "$dir/screens.new/$(printf 'shot%05d.xwd' "$i")"
    done
    mv "$dir/screens.new" "$dir/screens$count"
done
(( big == 0 )) || sets+=(big)
if (( big > 0 )) && [[ ! -d $dir/big ]]; then
    mkdir -p "$dir/big.new"
    screenshot "$dir/distinct/big0.xwd" 3840 2160 100
    convert -size 3840x2160 -seed 1 plasma:fractal -depth 8 "$dir/plasma.ppm"
    "$xwdtool" convert --bpp 32 "$dir/plasma.ppm" "$dir/distinct/big1.xwd"
    for i in $(seq 0 $((big - 1))); do ln "$dir/distinct/big$((i % 2)).xwd" "$dir/big.new/big$i.xwd"; done
    mv "$dir/big.new" "$dir/big"
fi

# ---- the cluster ----
scheduler_pid= worker_pids=()
# The workers first (a worker whose scheduler went first may wait for it forever), then the
# scheduler; what has not ended after 20 s is killed.
stop_pids() {
    [[ $# -gt 0 ]] || return 0
    kill "$@" 2> /dev/null || true
    for _ in $(seq 200); do kill -0 "$@" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$@" 2> /dev/null || true
    wait "$@" 2> /dev/null || true
}
stop_cluster() {
    stop_pids "${worker_pids[@]}"
    [[ -z $scheduler_pid ]] || stop_pids "$scheduler_pid"
    scheduler_pid= worker_pids=()
}
trap 'stop_cluster; [[ -n ${BENCH_DIR:-} ]] || rm -rf "$dir"' EXIT
start_cluster() {  # N workers on the first N work cores
    rm -f "$dir/scheduler.json"
    taskset -c "$scheduler_core" dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --dashboard-address 127.0.0.1:0 \
        --scheduler-file "$dir/scheduler.json" > "$dir/scheduler.log" 2>&1 &
    scheduler_pid=$!
    for _ in $(seq 300); do [[ -s $dir/scheduler.json ]] && break; sleep 0.1; done
    address=$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["address"])' "$dir/scheduler.json")
    for i in $(seq 0 $(($1 - 1))); do
        taskset -c "${work_cores[i]}" dask-worker "$address" --no-nanny --nthreads 1 --no-dashboard --host 127.0.0.1 \
            --local-directory "$dir/w$i" > "$dir/w$i.log" 2>&1 &
        worker_pids+=($!)
    done
    "$python" -c 'import sys; from distributed import Client; Client(sys.argv[1]).wait_for_workers(int(sys.argv[2]), timeout=120)' "$address" "$1"
}

now() { date +%s.%N; }
# best of $runs wall times of a command, in seconds
best() {
    local t b=
    for _ in $(seq "$runs"); do
        rm -rf "$dir/out"; mkdir -p "$dir/out"
        local s; s=$(now); "$@" > /dev/null 2>> "$dir/errors.log" || [[ $? -eq 1 ]]; t=$(echo "$(now) - $s" | bc)
        [[ -z $b ]] || (( $(echo "$t < $b" | bc) )) && b=$t
    done
    echo "$b"
}

echo "# $(date -u +%FT%TZ), $(nproc) cores, CPUS=$cpus (client on $client_core, scheduler on $scheduler_core, work on $(work_cores_of ${#work_cores[@]})), load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| set | N | xwdtool files/s | xwdtool MB/s | batch files/s | batch MB/s | efficiency | batch / xwdtool | fixed s | steady files/s | steady efficiency | steady / xwdtool |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
mkdir -p "$dir/one"
ln -f "$dir/distinct/s0.xwd" "$dir/one/s0.xwd"
for set in "${sets[@]}"; do
    files=("$dir/$set"/*.xwd)
    n_files=${#files[@]}
    mb=$(du -b --apparent-size -c "$dir/distinct"/$([[ $set == screens* ]] && echo 's*' || echo 'big*') | tail -1 | cut -f1)
    per=$(echo "$mb / $([[ $set == screens* ]] && echo 20 || echo 2)" | bc)
    mb=$(echo "scale=1; $per * $n_files / 1000000" | bc)
    rate1= steady1= n1=
    for n in $workers; do
        t_tool=$(best taskset -c "$(work_cores_of "$n")" "$xwdtool" convert -q --to png -o "$dir/out" -j "$n" "${files[@]}")
        start_cluster "$n"
        t_batch=$(best taskset -c "$client_core" "$python" -m xwdimage batch "$dir/$set" -o "$dir/out" --to png \
            --scheduler "$address" --force -q)
        t_fixed=$(best taskset -c "$client_core" "$python" -m xwdimage batch "$dir/one" -o "$dir/out" --to png \
            --scheduler "$address" --force -q)
        stop_cluster
        r_tool=$(echo "scale=3; $n_files / $t_tool" | bc) r_batch=$(echo "scale=3; $n_files / $t_batch" | bc)
        r_steady=$(echo "scale=3; $n_files / ($t_batch - $t_fixed)" | bc)
        [[ -n $rate1 ]] || rate1=$r_batch steady1=$r_steady n1=$n
        printf '| %s | %d | %.1f | %.0f | %.1f | %.0f | %.2f | %.2f | %.2f | %.1f | %.2f | %.2f |\n' "$set" "$n" "$r_tool" \
            "$(echo "$mb / $t_tool" | bc -l)" "$r_batch" "$(echo "$mb / $t_batch" | bc -l)" \
            "$(echo "$r_batch / ($n / $n1 * $rate1)" | bc -l)" "$(echo "$r_batch / $r_tool" | bc -l)" \
            "$t_fixed" "$r_steady" "$(echo "$r_steady / ($n / $n1 * $steady1)" | bc -l)" "$(echo "$r_steady / $r_tool" | bc -l)"
    done
done
echo "# load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
