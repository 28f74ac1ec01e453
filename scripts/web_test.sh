#!/usr/bin/env bash
# The WebAssembly viewer's tests in headless Chromium (web/test/viewer.test.mjs): builds the page
# (scripts/web.sh), installs the pinned puppeteer-core with npm ci (it downloads no browser; the
# tests drive Debian's /usr/bin/chromium) and runs the tests against the native xwdtool of
# XWD_NATIVE_BUILD (default build/release), which reads back what the page writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${XWD_NATIVE_BUILD:-$root/build/release}
out=${XWD_WEB_OUT:-$root/build/web}
if [ ! -x "$native/bin/xwdtool" ]; then
  echo "web_test.sh: no $native/bin/xwdtool: build the native tree first (cmake -S . -B $native)" >&2
  exit 1
fi
for tool in node npm chromium pnmtopng; do
  command -v "$tool" >/dev/null || { echo "web_test.sh: $tool not found (scripts/packages.txt)" >&2; exit 1; }
done
XWD_WEB_OUT=$out bash "$root/scripts/web.sh"
(cd "$root/web/test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cd "$root/web/test"
XWDTOOL=$native/bin/xwdtool XWD_VIEWER_HTML=$out/xwd-viewer.html XWD_VIEWER_SITE=$out/site \
  node --test --test-reporter=spec viewer.test.mjs
