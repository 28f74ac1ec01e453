#!/usr/bin/env bash
# Builds the XWD viewer for web browsers into build/web/ (XWD_WEB_OUT overrides):
#   build/web/xwd-viewer.html  one self-contained page, to open from disk or send around
#   build/web/site/            the same page as files for any static web host
# The module, the reference kernel and the host are compiled to WebAssembly with emscripten
# (web/CMakeLists.txt, built in build/web-wasm/); web/bundle.py puts the page together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${XWD_WEB_OUT:-$root/build/web}
wasm_build=${XWD_WEB_WASM_BUILD:-$root/build/web-wasm}
for tool in emcmake em++ python3; do
  command -v "$tool" >/dev/null || { echo "web.sh: $tool not found (Debian: apt-get install emscripten)" >&2; exit 1; }
done
# Debian's emscripten runs its JavaScript tools with Debian's node modules; a node that is not
# Debian's (first on PATH) finds them only through NODE_PATH.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
emcmake cmake -S "$root/web" -B "$wasm_build" -DCMAKE_BUILD_TYPE=Release -Wno-dev "$@" >/dev/null
cmake --build "$wasm_build" -j"${XWD_WEB_JOBS:-$(nproc)}"
python3 "$root/web/bundle.py" "$root/web/page" "$wasm_build" "$out"
echo "web.sh: $out/xwd-viewer.html and $out/site/"
