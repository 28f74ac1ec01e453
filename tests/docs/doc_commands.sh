#!/usr/bin/env bash
# Runs the shell commands that README.md and docs/*.md give, as a reader would: every fenced
# ```sh block right after a line `<!-- test: NAME -->`, taken from the files themselves, so that
# a changed command is a changed test. Each block runs in bash -euo pipefail, with
#   PREFIX   a copy of an installed tree (cmake --install), its bin/ first in PATH
#   HOME     a fresh folder
#   cwd      a checkout holding consumers/python, samples/, shot.xwd and myhost.c
# inside private mount and network namespaces (unshare): the system's gdk-pixbuf loaders folder
# (with its cache) and MIME database are copies there, so a command that would rewrite them
# changes only the copies, and a command that reaches for the network fails. After each block, in the same
# shell (its exports in effect): the system's cache and MIME database are unchanged, gdk-pixbuf
# still loads PNG and SVG files, and the block's own checks below pass.
# Commands on the build folder itself (cmake --install, cpack) are not tagged: run from another
# path, cpack's preinstall step regenerates a stale build there and rewrites its cache.
# install.prefix and install.deb run them.
# Usage: doc_commands.sh  (environment: XWD_SOURCE, XWD_PREFIX; XWD_PRELOAD: the
# sanitizer run-times a sanitized tree needs in programs that did not link them)
set -u
source=$XWD_SOURCE prefix=$XWD_PREFIX
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/blocks"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

system_loaders=/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0
for needed in unshare python3 "$system_loaders/loaders.cache" "$system_loaders/loaders/libpixbufloader-svg.so" \
  /usr/share/mime/packages/freedesktop.org.xml gio update-mime-database "$prefix/bin/xwdtool"; do
  [[ -e $needed ]] || command -v "$needed" >/dev/null ||
    { echo "FAIL: missing $needed (scripts/packages.txt lists its package)"; exit 1; }
done

# ---- the blocks -------------------------------------------------------------------------------
# NAME FILE:LINE per line of $work/index; the commands in $work/blocks/NAME.sh.
for doc in "$source/README.md" "$source"/docs/*.md; do
  awk -v doc="${doc#"$source"/}" -v out="$work/blocks" '
    name != "" && !inblock {
      if ($0 != "```sh") { printf "BAD %s:%d the tag is not followed by a ```sh block\n", doc, NR; exit }
      inblock = 1; next
    }
    inblock && $0 == "```" { inblock = 0; name = ""; close(file); next }
    inblock { print > file; next }
    match($0, /^<!-- test: [a-z0-9-]+ -->$/) {
      name = substr($0, 12, length($0) - 15); file = out "/" name ".sh"
      printf "%s %s:%d\n", name, doc, NR
    }' "$doc"
done >"$work/index"
if grep '^BAD ' "$work/index"; then exit 1; fi
[[ -s $work/index ]] || { echo "FAIL: no tagged command blocks in README.md or docs/"; exit 1; }
dupes=$(cut -d' ' -f1 "$work/index" | sort | uniq -d)
[[ -z $dupes ]] || { echo "FAIL: tags used twice: $dupes"; exit 1; }

# ---- what every block is checked for, and each block's own checks ---------------------------
# gdk_loads FILE...: gdk-pixbuf, as configured now, loads each file.
cat >"$work/gdk_loads.py" <<'EOF'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
for path in sys.argv[1:]:
    p = GdkPixbuf.Pixbuf.new_from_file(path)
    print(path.rsplit("/", 1)[-1], p.get_width(), p.get_height())
EOF
cat >"$work/checks.sh" <<'EOF'
check_fail() { echo "FAIL: $BLOCK: $*"; exit 1; }
cmp -s "$SANDBOX/loaders.cache.orig" "$SYSTEM_LOADERS/loaders.cache" ||
  check_fail "the system's loaders.cache was changed: $(diff "$SANDBOX/loaders.cache.orig" "$SYSTEM_LOADERS/loaders.cache" | head -5)"
diff -rq "$SANDBOX/mime.orig" /usr/share/mime >/dev/null || check_fail "the system's MIME database was changed"
python3 "$CHECKS/gdk_loads.py" "$SANDBOX/files/shot.png" "$SANDBOX/files/drawing.svg" ||
  check_fail "gdk-pixbuf no longer loads PNG and SVG files"
case $BLOCK in
prefix-plugins)
  python3 "$CHECKS/gdk_loads.py" "$SANDBOX/files/shot.xwd" || check_fail "gdk-pixbuf does not load XWD files"
  # Sniffed by content: a name without .xwd.
  cp "$SANDBOX/files/shot.xwd" "$SANDBOX/files/noname"
  type=$(gio info -a standard::content-type "$SANDBOX/files/noname" | sed -n 's/.*standard::content-type: //p')
  [[ $type == image/x-xwindowdump ]] || check_fail "GIO takes an XWD file for '$type'"
  python3 -c 'import sys, xwdimage; from PIL import Image
assert xwdimage.__file__.startswith(sys.argv[1]), xwdimage.__file__
Image.open(sys.argv[2]).load()' "$PREFIX/" "$SANDBOX/files/shot.xwd" || check_fail "import xwdimage from PYTHONPATH"
  [[ -f $QT_PLUGIN_PATH/imageformats/libqxwd.so ]] || check_fail "QT_PLUGIN_PATH holds no imageformats/libqxwd.so"
  if [[ -n ${LD_PRELOAD:-} ]]; then
    # vips deadlocks at start with a preloaded AddressSanitizer run-time (tests/vips).
    for module in /usr/lib/x86_64-linux-gnu/vips-modules-8.14/*.so vips-xwd.so; do
      [[ -e $vips_modules/${module##*/} ]] || check_fail "no ${module##*/} in $vips_modules"
    done
  else
    vips copy "$SANDBOX/files/shot.xwd" "$SANDBOX/files/vips.png" || check_fail "vips does not read XWD files"
    vips -l | grep magickload >/dev/null || check_fail "vips lost the system's modules (no magickload)"
  fi
  ;;
python-venv)
  ~/.venvs/xwdimage/bin/python -c 'import sys, xwdimage
assert xwdimage.__file__.startswith(sys.argv[1]), xwdimage.__file__' "$HOME/.venvs/xwdimage/" ||
    check_fail "the venv does not import its own xwdimage"
  ;;
pkg-config-host)
  ppmtoppm <shot.ppm | cmp -s - <(xwdtool convert --quiet shot.xwd ppm:- | ppmtoppm) ||
    check_fail "myhost's shot.ppm differs from xwdtool's"
  ;;
esac
echo "ok:   $BLOCK"
EOF

# A private mount and network namespace: as root directly, else as root of a user namespace.
ns=(unshare --mount --net)
[[ $(id -u) == 0 ]] || ns+=(--map-root-user)

while read -r name where; do
  sandbox=$work/$name
  mkdir -p "$sandbox/home" "$sandbox/checkout/consumers" "$sandbox/files"
  cp -a "$prefix" "$sandbox/prefix"
  cp -a "$source/consumers/python" "$sandbox/checkout/consumers/"
  rm -rf "$sandbox/checkout/consumers/python/build" "$sandbox/checkout/consumers/python"/*.egg-info
  cp -a "$source/samples" "$sandbox/checkout/"
  cp "$source/samples/screenshot.xwd" "$sandbox/checkout/shot.xwd"
  cp "$source/tests/install/consumer/xwd_host.c" "$sandbox/checkout/myhost.c"
  cp "$source/samples/screenshot.xwd" "$sandbox/files/shot.xwd"
  "$prefix/bin/xwdtool" convert --quiet "$sandbox/files/shot.xwd" "$sandbox/files/shot.png"
  touch "$sandbox/started"
  printf '%s\n' '<svg xmlns="http://www.w3.org/2000/svg" width="23" height="17">' \
    '<rect width="23" height="17" fill="navy"/></svg>' >"$sandbox/files/drawing.svg"
  # The folder, not the file: gdk-pixbuf-query-loaders replaces the cache by a rename.
  cp "$system_loaders/loaders.cache" "$sandbox/loaders.cache.orig"
  cp -a "$system_loaders" "$sandbox/loaders"
  cp -a /usr/share/mime "$sandbox/mime.orig"
  cp -a /usr/share/mime "$sandbox/mime"
  echo "== $name ($where)"
  sed 's/^/   $ /' "$work/blocks/$name.sh"
  # No byte code: the tree is shared with the install.* tests, which check its files.
  env -i PATH="$sandbox/prefix/bin:/usr/local/bin:/usr/bin:/bin" HOME="$sandbox/home" LANG=C.UTF-8 \
    PYTHONDONTWRITEBYTECODE=1 \
    PREFIX="$sandbox/prefix" BLOCK="$name" SANDBOX="$sandbox" CHECKS="$work" SYSTEM_LOADERS="$system_loaders" \
    PRELOAD="${XWD_PRELOAD:-}" "${ns[@]}" bash -c '
      mount --bind "$SANDBOX/loaders" "$SYSTEM_LOADERS" &&
        mount --bind "$SANDBOX/mime" /usr/share/mime || { echo "FAIL: $BLOCK: no private mounts"; exit 1; }
      [[ -z $PRELOAD ]] || export LD_PRELOAD=$PRELOAD ASAN_OPTIONS=detect_leaks=0
      unset PRELOAD
      cd "$SANDBOX/checkout"
      set -euo pipefail
      . "$1"
      set +e
      . "$2"' _ "$work/blocks/$name.sh" "$work/checks.sh" >"$sandbox/log" 2>&1
  rc=$?
  sed 's/^/   /' "$sandbox/log"
  [[ $rc == 0 ]] || fail "$name ($where) exits with $rc"
done <"$work/index"

if [[ $failures == 0 ]]; then echo "documented commands: all passed"; exit 0; fi
echo "documented commands: $failures failed"
exit 1
