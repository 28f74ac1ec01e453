#!/usr/bin/env bash
# Checks of an installed tree, run by CTest (tests/install/CMakeLists.txt) as
#   install_test.sh STEP
# with the build described in the environment: XWD_BUILD, XWD_SOURCE, XWD_WORK (a scratch
# folder of this build), XWD_CORPUS, XWD_CC, XWD_SAN_FLAGS (sanitizer flags of the build, for
# the programs built against the tree), XWD_GDKPIXBUF and XWD_QT (ON/OFF), XWD_LOADER_DIR and
# XWD_QT_DIR (the plugins' folders in the prefix), XWD_DLOPEN_LOCAL (tests/capi's program),
# XWD_BUILD_TYPE.
# Nothing is installed outside XWD_WORK.
set -euo pipefail
step=$1
work=$XWD_WORK
prefix=$work/prefix
input=$XWD_CORPUS/xvfb/xvfb_d24_small.xwd
reference=$XWD_CORPUS/xvfb/xvfb_d24_small.im.ppm
unset XWDFILTER_MODULE LD_LIBRARY_PATH

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/packages.txt lists it)"
  done
}
need ppmtoppm cmp

# same_picture GOT.ppm: GOT has the reference's pixels (both rewritten by netpbm, which drops
# the reference's comment).
same_picture() {
  [[ -s $1 ]] || fail "$1 was not written"
  cmp -s <(ppmtoppm <"$1") <(ppmtoppm <"$reference") || fail "$1 differs from $reference"
}

# Sanitizer run-times for programs that did not link them (gdk-pixbuf-query-loaders).
preload() {
  local rt libs=()
  case $XWD_SAN_FLAGS in *address*) for rt in libasan.so libubsan.so; do
    libs+=("$("$XWD_CC" -print-file-name=$rt)"); done ;; esac
  local IFS=:
  echo "${libs[*]}"
}

# check_tree ROOT: xwdtool of ROOT converts the corpus file with the module found by default,
# and its --version names ROOT's module.
check_tree() {
  local root=$1 out=$2
  rm -f "$out"
  "$root/bin/xwdtool" convert "$input" "$out" || fail "$root/bin/xwdtool convert failed"
  same_picture "$out"
  local version
  version=$("$root/bin/xwdtool" --version)
  echo "$version"
  local module
  module=$(cd "$root/lib/xwdfilter" && pwd -P)/libxwdfilter.so
  grep -qx "xwdtool 1.1.0" <<<"$version" || fail "--version: no 'xwdtool 1.1.0'"
  grep -qxF "module path: $module (default)" <<<"$version" || fail "--version: not $module"
  grep -qxF "module file: $module" <<<"$version" || fail "--version: module file not $module"
}

# check_batch ROOT OUT: ROOT's xwdimage-batch, with no PYTHONPATH, runs from ROOT's Python
# package and converts a file on a local cluster of one worker with ROOT's libxwdimage; its
# upper-case name is taken by the default pattern.
check_batch() {
  local root=$1 out=$2 help
  local run=(env -u PYTHONPATH -u XWDIMAGE_LIBRARY LD_PRELOAD="$(preload)" "$root/bin/xwdimage-batch")
  help=$("${run[@]}" --help) || fail "$root/bin/xwdimage-batch --help"
  grep -q '^usage: xwdimage batch ' <<<"$help" || fail "$root/bin/xwdimage-batch --help: $help"
  rm -rf "$out"
  mkdir -p "$out/in"
  cp "$input" "$out/in/SHOT.XWD"
  "${run[@]}" "$out/in" -o "$out/out" --to ppm --workers 1 -q --report "$out/report.jsonl" ||
    fail "$root/bin/xwdimage-batch did not convert $out/in"
  same_picture "$out/out/SHOT.ppm"
  grep -qF '"status": "converted"' "$out/report.jsonl" || fail "report: $(cat "$out/report.jsonl")"
  # The tree's own package and library, found from the script's place.
  env -u PYTHONPATH -u XWDIMAGE_LIBRARY LD_PRELOAD="$(preload)" /usr/bin/python3 -c '
import os, runpy, sys
script = os.path.realpath(sys.argv[1])
runpy.run_path(script, run_name="xwdimage_batch_script")  # its guard keeps the job from running
import xwdimage.batch
root = script.rsplit("/bin/", 1)[0] + "/"
assert xwdimage.batch.__file__.startswith(root), xwdimage.batch.__file__
assert xwdimage._capi.lib._name.startswith(root), xwdimage._capi.lib._name' "$root/bin/xwdimage-batch" ||
    fail "$root/bin/xwdimage-batch does not run from its own tree"
}

# build_readme_example OUT [LDFLAGS...]: the README's C example (its ```c block), compiled with
# $(pkg-config --cflags --libs xwdimage) against the PKG_CONFIG_PATH in effect.
build_readme_example() {
  local out=$1
  shift
  awk '/^```c$/{on=1;next} on&&/^```$/{exit} on' "$XWD_SOURCE/README.md" >"$out.c"
  [[ -s $out.c ]] || fail "no C example in README.md"
  # shellcheck disable=SC2046,SC2086
  "$XWD_CC" $XWD_SAN_FLAGS -o "$out" "$out.c" $(pkg-config --cflags --libs xwdimage) "$@" ||
    fail "building the README's example with pkg-config xwdimage"
}

case $step in
prefix)
  rm -rf "$prefix"
  cmake --install "$XWD_BUILD" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
  ;;

listing)
  # The tree is what docs/install.md lists, neither more nor less.
  doc=$XWD_SOURCE/docs/install.md
  want=$(awk '/^<!-- tree -->/{on=1;next} on&&/^```$/{if(seen)exit;seen=1;next} on&&seen' "$doc")
  [[ -n $want ]] || fail "no tree listing in $doc"
  [[ $XWD_GDKPIXBUF == ON ]] || want=$(grep -v -e gdk-pixbuf-2.0 -e thumbnailers -e mime/packages <<<"$want")
  [[ $XWD_QT == ON ]] || want=$(grep -v -e /qt6/ <<<"$want")
  [[ $XWD_QT5 == ON ]] || want=$(grep -v -e /qt5/ <<<"$want")
  [[ $XWD_VIPS == ON ]] || want=$(grep -v -e /vips-modules- <<<"$want")
  # The listing is of the default build type's tree.
  want=$(sed "s/-relwithdebinfo\.cmake$/-${XWD_BUILD_TYPE,,}.cmake/" <<<"$want")
  got=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  want=$(LC_ALL=C sort <<<"$want")
  if [[ $got != "$want" ]]; then
    diff <(echo "$want") <(echo "$got") >&2 || true
    fail "installed tree (>) differs from docs/install.md (<)"
  fi
  [[ $(readlink "$prefix/lib/libimgkernel.so") == libimgkernel.so.1 ]] || fail "libimgkernel.so link"
  need readelf
  readelf -d "$prefix/lib/libimgkernel.so.1" | grep -q 'SONAME.*\[libimgkernel\.so\.1\]' ||
    fail "libimgkernel SONAME"
  readelf -d "$prefix/lib/libxwdimage.so.1" | grep -q 'SONAME.*\[libxwdimage\.so\.1\]' ||
    fail "libxwdimage SONAME"
  readelf -d "$prefix/bin/xwdtool" | grep -q 'R.*PATH.*\[\$ORIGIN/\.\./lib\]' || fail "xwdtool RUNPATH"
  ;;

xwdtool)
  check_tree "$prefix" "$work/xwdtool.ppm"
  ;;

batch)
  check_batch "$prefix" "$work/batch"
  ;;

docs)
  need groff mandoc zcat
  # Each command's man page is clean, and names every command and option of its help.
  for page in "xwdtool:info convert" "xwdimage-batch:"; do
    tool=${page%%:*}
    man=$prefix/share/man/man1/$tool.1.gz
    [[ -s $man ]] || fail "no $man"
    warnings=$(zcat "$man" | groff -ww -man -z 2>&1) || fail "groff: $warnings"
    [[ -z $warnings ]] || fail "groff -ww ($tool.1): $warnings"
    zcat "$man" >"$work/$tool.1"
    mandoc -T lint "$work/$tool.1" || fail "mandoc -T lint $tool.1"
    help=$(env -u PYTHONPATH LD_PRELOAD="$(preload)" "$prefix/bin/$tool" --help)
    # shellcheck disable=SC2086
    for word in $(grep -o -E -- '--?[a-z][a-z0-9-]*' <<<"$help" | sort -u) ${page#*:}; do
      grep -qF -- "$(sed 's/-/\\-/g' <<<"$word")" "$work/$tool.1" || fail "$tool.1 lacks $word"
    done
  done
  for f in LICENSE README.md CHANGELOG.md; do
    [[ -s $prefix/share/doc/xwdfilter/$f ]] || fail "no share/doc/xwdfilter/$f"
  done
  grep -q '^## 1\.1\.0' <<<"$(head -5 "$prefix/share/doc/xwdfilter/CHANGELOG.md")" ||
    fail "CHANGELOG.md does not begin with 1.1.0"
  ;;

completion)
  completion=$prefix/share/bash-completion/completions/xwdtool
  [[ -s /usr/share/bash-completion/bash_completion ]] ||
    fail "bash-completion is not installed (scripts/packages.txt lists it)"
  # complete WORDS...: the completions of the last word.
  complete_words() {
    bash -c '. /usr/share/bash-completion/bash_completion; . "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _xwdtool xwdtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
  }
  expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$want" ]] || fail "completion of '$*': '$got', not '$want'"
  }
  expect "convert" xwdtool con
  expect "convert help info" xwdtool ""
  expect "--module" xwdtool --mod
  expect "--bpp" xwdtool convert --bp
  expect "--json" xwdtool info --js
  expect "1 16" xwdtool convert --bpp 1
  expect "pam pbm pgm png pnm ppm" xwdtool convert --to p
  expect "info" xwdtool --module m.so help i
  expect "--verbose" xwdtool info --verb
  expect "--verbose" xwdtool convert --ver
  expect "-v" xwdtool convert -v
  ;;

find_package)
  b=$work/find_package
  rm -rf "$b"
  cmake -S "$XWD_SOURCE/tests/install/consumer" -B "$b" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$XWD_CC" \
    -DCMAKE_C_FLAGS="$XWD_SAN_FLAGS" -DCMAKE_CXX_FLAGS="$XWD_SAN_FLAGS" \
    -DCAPI_EXAMPLE="$XWD_SOURCE/tests/capi/readme_example.c" >"$b.log" 2>&1 ||
    { cat "$b.log"; fail "configuring the find_package consumer"; }
  cmake --build "$b" >>"$b.log" 2>&1 || { cat "$b.log"; fail "building the find_package consumer"; }
  module=$(cat "$b/module_path.txt")
  [[ $module == "$prefix/lib/xwdfilter/libxwdfilter.so" ]] || fail "xwdfilter::module is $module"
  "$b/xwd_host" "$module" "$input" "$work/fp_host.ppm" || fail "xwd_host"
  same_picture "$work/fp_host.ppm"
  "$b/xwd_host_cxx" "$module" "$input" "$work/fp_host_cxx.ppm" || fail "xwd_host_cxx"
  same_picture "$work/fp_host_cxx.ppm"
  # libxwdimage finds the module in the tree by itself.
  "$b/xwd_capi" "$input" "$work/fp_capi.ppm" || fail "xwd_capi"
  same_picture "$work/fp_capi.ppm"
  [[ $("$b/xwd_version") == 1.1.0 ]] || fail "xwdimage_version() is $("$b/xwd_version")"
  ;;

pkg_config)
  need pkg-config
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  [[ $(pkg-config --modversion xwdfilter) == 1.1.0 ]] || fail "pkg-config --modversion"
  module=$(pkg-config --variable=module xwdfilter)
  [[ $module -ef $prefix/lib/xwdfilter/libxwdfilter.so ]] || fail "module variable: $module"
  # shellcheck disable=SC2046,SC2086
  "$XWD_CC" $XWD_SAN_FLAGS -o "$work/pc_host" "$XWD_SOURCE/tests/install/consumer/xwd_host.c" \
    $(pkg-config --cflags --libs xwdfilter) -ldl \
    -Wl,-rpath,"$(pkg-config --variable=libdir xwdfilter)" || fail "building with pkg-config"
  "$work/pc_host" "$module" "$input" "$work/pc_host.ppm" || fail "pc_host"
  same_picture "$work/pc_host.ppm"
  # The README's C example, built as it says, with xwdimage.pc.
  build_readme_example "$work/pc_capi" -Wl,-rpath,"$(pkg-config --variable=libdir xwdimage)"
  "$work/pc_capi" "$input" "$work/pc_capi.ppm" || fail "the README's example built with xwdimage.pc"
  same_picture "$work/pc_capi.ppm"
  ;;

relocated)
  # A copy of the tree elsewhere holds no path of the original and works on its own.
  moved=$work/moved/somewhere/else
  rm -rf "$work/moved"
  mkdir -p "$(dirname "$moved")"
  cp -a "$prefix" "$moved"
  if grep -rlF "$prefix" "$moved"; then fail "the files above name the original prefix"; fi
  check_tree "$moved" "$work/moved.ppm"
  check_batch "$moved" "$work/moved-batch"
  XWDFILTER_MODULE=/nonexistent/libxwdfilter.so "$moved/bin/xwdtool" --version |
    grep -qxF "module path: /nonexistent/libxwdfilter.so (XWDFILTER_MODULE)" ||
    fail "XWDFILTER_MODULE does not override the default"
  "$XWD_DLOPEN_LOCAL" "$moved/lib/libxwdimage.so.1" "$input" "$reference" ||
    fail "libxwdimage of the moved tree"
  export PKG_CONFIG_PATH=$moved/lib/pkgconfig
  [[ $(pkg-config --variable=module xwdfilter) -ef $moved/lib/xwdfilter/libxwdfilter.so ]] ||
    fail "the moved .pc does not name the moved module"
  if [[ $XWD_GDKPIXBUF == ON ]]; then
    query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null ||
      echo /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders)
    loader=$moved/$XWD_LOADER_DIR/libpixbufloader-xwd.so
    cache=$(LD_PRELOAD=$(preload) ASAN_OPTIONS=detect_leaks=0 "$query" "$loader" 2>&1) ||
      fail "gdk-pixbuf-query-loaders on $loader: $cache"
    grep -q '"image/x-xwindowdump"' <<<"$cache" || fail "the moved loader was not loaded: $cache"
  fi
  for qt in "$XWD_QT:$XWD_QT_DIR" "$XWD_QT5:$XWD_QT5_DIR"; do
    [[ ${qt%%:*} == ON ]] || continue
    plugin=$moved/${qt#*:}/libqxwd.so
    found=$(ldd "$plugin" | awk '$1 == "libxwdimage.so.1" { print $3 }')
    [[ -n $found && $found -ef $moved/lib/libxwdimage.so.1 ]] ||
      fail "the moved Qt plugin $plugin finds libxwdimage at '$found', not in the moved tree"
  done
  if [[ $XWD_VIPS == ON ]]; then
    module=$moved/$XWD_VIPS_DIR/vips-xwd.so
    found=$(ldd "$module" | awk '$1 == "libxwdimage.so.1" { print $3 }')
    [[ -n $found && $found -ef $moved/lib/libxwdimage.so.1 ]] ||
      fail "the moved libvips module finds libxwdimage at '$found', not in the moved tree"
  fi
  ;;

deb)
  . "$XWD_SOURCE/tests/install/deb_checks.sh"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
echo "ok: $step"
