#!/usr/bin/env bash
# Builds everything and runs the main job on the bundled sample: a real screenshot (xwd of an
# Xvfb screen) converted to PNG and back to XWD through the filter module, with its info.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
need_packages demo
# A Release tree of its own: scripts/test.sh builds build/release as RelWithDebInfo.
build=${XWD_BUILD_ROOT:-$root/build}/demo-release
# Only the converter and what it loads: no tests, benchmarks or plugins, so no packages of theirs.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXWD_TESTS=OFF -DXWD_BENCH=OFF \
  -DXWD_GDKPIXBUF=OFF -DXWD_QT=OFF -DXWD_FILTERCHECK=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target xwdtool xwdfilter imgkernel >/dev/null
tool=$build/bin/xwdtool
out=$root/build/demo
mkdir -p "$out"
"$tool" info "$root/samples/screenshot.xwd"
"$tool" convert "$root/samples/screenshot.xwd" "$out/screenshot.png"
"$tool" convert "$out/screenshot.png" "$out/screenshot-again.xwd"
"$tool" info "$out/screenshot-again.xwd"
echo "wrote $out/screenshot.png and $out/screenshot-again.xwd"
