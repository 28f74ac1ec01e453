#!/usr/bin/env bash
# The viewer's decode speed (docs/benchmarks.md, "In a browser"): 3840x2160 Xvfb screenshots
# (24-bit ZPixmap, 16-bit ZPixmap, 24-plane XYPixmap) decoded in the page in headless Chromium,
# with and without SIMD128, beside the same decode compiled natively (web/ configured without
# emscripten: xwdviewer_native_bench) on the same files in the same run.
#   scripts/bench_web.sh [RUNS]     (default 7)
# Chromium runs on the cores XWD_BENCH_CORES (default 5-8, taskset), the native program on the
# first of them: on a shared machine, unpinned figures move by a factor of two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
. "$root/tests/live/xvfb_lib.sh"

# BENCH_DIR keeps the screenshots (and takes them only once) for later runs.
dir=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/xwd-web-bench.XXXXXX")}
mkdir -p "$dir"
if [[ -n ${BENCH_DIR:-} ]]; then trap 'xvfb_stop_all || true' EXIT
else trap 'xvfb_stop_all || true; rm -rf "$dir"' EXIT; fi

# A desktop of windows and text at DEPTH, dumped by xwd with its OPTIONS into OUT.
screenshot() {
  local depth=$1 out=$2
  shift 2
  [[ -s $out ]] && return
  xvfb_start "$depth" 3840x2160 || { echo "$XVFB_ERROR" >&2; exit 1; }
  export DISPLAY=$XVFB_DISPLAY
  xsetroot -solid steelblue
  xlogo -fg red -bg yellow -geometry 600x600+100+100 & xvfb_track $!
  xclock -fg navy -hd green -bg lightgrey -geometry 400x400+800+100 & xvfb_track $!
  xeyes -geometry 300x200+1300+100 & xvfb_track $!
  if command -v xterm >/dev/null; then
    xterm -geometry 160x50+100+800 -fg black -bg ivory -e bash -c \
      "ls -la --color=always /usr/bin | head -300; sleep 100" & xvfb_track $!
  fi
  sleep 3
  xwd -root -silent "$@" >"$out"
  xvfb_stop_all || true
}
screenshot 24 "$dir/screen_3840x2160_24bit.xwd"
screenshot 16 "$dir/screen_3840x2160_16bit.xwd"
screenshot 24 "$dir/screen_3840x2160_xypixmap.xwd" -xy

XWD_WEB_OUT=$dir/simd bash "$root/scripts/web.sh" >/dev/null
XWD_WEB_OUT=$dir/scalar XWD_WEB_WASM_BUILD=$root/build/web-wasm-scalar \
  bash "$root/scripts/web.sh" -DXWD_WEB_SIMD=OFF >/dev/null
cmake -S "$root/web" -B "$root/build/web-native" -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$root/build/web-native" -j"$(nproc)" >/dev/null
(cd "$root/web/test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cores=${XWD_BENCH_CORES:-5-8}
printf '#!/bin/sh\nexec taskset -c %s /usr/bin/chromium "$@"\n' "$cores" >"$dir/chromium"
printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "${cores%%[-,]*}" \
  "$root/build/web-native/xwdviewer_native_bench" >"$dir/native"
chmod +x "$dir/chromium" "$dir/native"
cd "$root/web/test"
XWD_CHROMIUM=$dir/chromium XWD_VIEWER_NATIVE_BENCH=$dir/native XWD_VIEWER_SITE=$dir/simd/site \
  node bench.mjs "$runs" \
  "$dir/simd/xwd-viewer.html=SIMD128" "$dir/scalar/xwd-viewer.html=no SIMD" -- "$dir"/*.xwd
