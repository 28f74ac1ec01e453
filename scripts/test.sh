#!/usr/bin/env bash
# The whole test suite, leg by leg, each leg a preset of CMakePresets.json (the same as
# `cmake --preset LEG && cmake --build --preset LEG && ctest --preset LEG`): release (warnings as
# errors) and asan (ASan + UBSan), each running every test (unit, corpus, fault sweeps, host and
# CLI, live Xvfb and peer cross-checks); web (the WebAssembly viewer, its own emscripten
# project under web/, so no preset); windows (presets mingw and mingw-linux, under Wine); tsan
# (the tests that run threads); fuzz (preset fuzz; the fuzzers for a minute).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
need_packages test
builds=${XWD_BUILD_ROOT:-$root/build}
jobs=$(nproc)

# leg PRESET [cmake options]: configure, build and test in $builds/PRESET.
leg() {
  local name=$1
  shift
  echo "=== $name"
  cmake --preset "$name" -S "$root" -B "$builds/$name" "$@" >/dev/null
  cmake --build "$builds/$name" -j"$jobs"
  # ctest reads the preset's build folder (build/LEG), whatever --test-dir says: a leg that
  # finds no tests there fails rather than passing on nothing.
  ctest --preset "$name" --test-dir "$builds/$name" -j"$jobs" --no-tests=error
}

# The Python tests run a second time on a current Pillow (Debian 12 ships 9.4) when the shared
# third-party sources sit beside the checkout, as on CI; .ci/run insists on them.
pillow_builder=$root/../shared/thirdparty/build-pillow.sh
pillow_args=(-DXWD_PILLOW_PATH= -DXWD_PILLOW_VERSION=)
if [ -f "$pillow_builder" ]; then
  echo "=== Pillow for the second Python run"
  pillow_path=$(bash "$pillow_builder" "$builds/pillow")
  pillow_version=$(PYTHONPATH=$pillow_path /usr/bin/python3 -c 'import PIL; print(PIL.__version__)')
  pillow_args=(-DXWD_PILLOW_PATH="$pillow_path" -DXWD_PILLOW_VERSION="$pillow_version")
elif [ -n "${XWD_REQUIRE_PILLOW:-}" ]; then
  echo "no $pillow_builder: the Python tests cannot run on a current Pillow" >&2
  exit 1
else
  echo "note: no $pillow_builder; the Python tests run on the system's Pillow only"
fi

leg release "${pillow_args[@]}"
leg asan

echo "=== web (the WebAssembly viewer in headless Chromium)"
XWD_NATIVE_BUILD=$builds/release XWD_WEB_OUT=$builds/web XWD_WEB_WASM_BUILD=$builds/web-wasm \
  bash "$root/scripts/web_test.sh"

echo "=== windows"
XWD_WIN_BUILD=$builds/windows XWD_LINUX_BUILD=$builds/windows-linux bash "$root/scripts/windows_test.sh"

# The tests that run threads, by area (the tsan test preset's filter): reliability., kernel.,
# host.HostTranscode., host.HostPageToucher., host.HostPngRowGate., host.HostStreamedInput. and
# capi.reliability_threads.
leg tsan

echo "=== fuzz smoke"
XWD_FUZZ_BUILD=$builds/fuzz bash "$root/scripts/fuzz.sh" "${XWD_FUZZ_SECONDS:-60}"
