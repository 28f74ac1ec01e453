# The Debian packages (install_test.sh deb, sourced): cpack -G DEB writes one package per
# component this build installs; each is inspected (fields, contents, Depends, lintian), all are
# unpacked with dpkg-deb -x into one folder, and each package's piece is used from there.
# XWD_COMPONENTS lists the components of the build (comma-separated).
need cpack dpkg-deb dpkg-shlibdeps lintian ldd
d=$work/deb
rm -rf "$d"
mkdir -p "$d"
cpack -G DEB --config "$XWD_BUILD/CPackConfig.cmake" -B "$d" >"$d/cpack.log" 2>&1 ||
  { cat "$d/cpack.log"; fail "cpack -G DEB"; }
version=1.1.0-1
arch=$(dpkg --print-architecture)

# component  package  architecture  files it must hold (in usr/)
table="
runtime   xwdfilter            $arch bin/xwdtool lib/xwdfilter/libxwdfilter.so lib/libimgkernel.so.1 lib/libxwdimage.so.1 share/man/man1/xwdtool.1.gz share/bash-completion/completions/xwdtool share/doc/xwdfilter/LICENSE
gdkpixbuf xwdfilter-gdk-pixbuf $arch $XWD_LOADER_DIR/libpixbufloader-xwd.so share/thumbnailers/xwd.thumbnailer share/mime/packages/xwdimage-xwd.xml
qt6       xwdfilter-qt6        $arch $XWD_QT_DIR/libqxwd.so
qt5       xwdfilter-qt5        $arch ${XWD_QT5_DIR:-}/libqxwd.so
vips      xwdfilter-vips       $arch ${XWD_VIPS_DIR:-}/vips-xwd.so
dev       xwdfilter-dev        $arch include/xwdfilter/xwdfilter.h include/xwdimage/xwdimage.h lib/libimgkernel.so lib/libxwdimage.so lib/libxwdhost.a lib/pkgconfig/xwdfilter.pc lib/pkgconfig/xwdimage.pc lib/cmake/xwdfilter/xwdfilterConfig.cmake
python    python3-xwdimage     all   lib/python3/dist-packages/xwdimage/__init__.py lib/python3/dist-packages/xwdimage/_capi.py lib/python3/dist-packages/xwdimage/batch.py bin/xwdimage-batch share/man/man1/xwdimage-batch.1.gz
"
IFS=, read -r -a components <<<"$XWD_COMPONENTS"
[[ ${#components[@]} -gt 0 ]] || fail "XWD_COMPONENTS is empty"
# Each component's package, and no other package.
want_debs=() packages=()
for c in "${components[@]}"; do
  row=$(awk -v c="$c" '$1 == c' <<<"$table")
  [[ -n $row ]] || fail "component $c has no package in this test's table"
  read -r _ pkg parch _ <<<"$row"
  want_debs+=("${pkg}_${version}_$parch.deb")
  packages+=("$pkg")
done
got=$(cd "$d" && ls -- *.deb | LC_ALL=C sort)
want=$(printf '%s\n' "${want_debs[@]}" | LC_ALL=C sort)
[[ $got == "$want" ]] || fail "cpack wrote
$got
not
$want"

# The lintian warnings that remain are those docs/install.md explains (its table of them).
explained=$(awk '/^<!-- lintian -->/{on=1;next} on&&/^$/{if(rows)exit;next} on&&/^\|/{rows=1;print}' \
  "$XWD_SOURCE/docs/install.md" | grep -o '^| `[a-z0-9-]*`' | tr -d '|` ' || true)
[[ -n $explained ]] || fail "no table of lintian warnings in docs/install.md"
# One lintian run for all packages (its start-up is most of its time); each line names its
# package.
lintian_rc=0
lintian --fail-on error --tag-display-limit 0 "$d"/*.deb >"$d/lintian.txt" 2>&1 || lintian_rc=$?
[[ $lintian_rc == 0 ]] || { cat "$d/lintian.txt"; fail "lintian reports errors ($lintian_rc)"; }

root=$d/root
all_files=
for c in "${components[@]}"; do
  read -r _ pkg parch files <<<"$(awk -v c="$c" '$1 == c' <<<"$table")"
  deb=$d/${pkg}_${version}_$parch.deb
  echo "== $pkg ($c)"
  dpkg-deb -f "$deb" Package Version Architecture Section Depends Recommends
  [[ $(dpkg-deb -f "$deb" Package) == "$pkg" ]] || fail "$deb: Package"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$deb: Version"
  summary=$(dpkg-deb -f "$deb" Description | sed -n 1p)  # not head: it would cut dpkg-deb off (SIGPIPE)
  grep -qi 'XWD' <<<"$summary" || fail "$pkg: summary '$summary' does not say XWD"
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ :].*//')
  if [[ $c == runtime ]]; then
    for lib in libc6 libstdc++6 libpng16-16 zlib1g; do
      grep -qxF "$lib" <<<"$names" || fail "$pkg: Depends lacks $lib: $depends"
    done
    # A server installs the converter without GUI libraries.
    if grep -iE 'gtk|gdk|glib|qt|vips|x11|xcb|python' <<<"$names"; then
      fail "$pkg depends on GUI or other consumers' libraries: $depends"
    fi
  else
    # Every other package needs the libraries of exactly its own version.
    grep -qF "xwdfilter (= $version)" <<<"$depends" || fail "$pkg: Depends lacks xwdfilter (= $version): $depends"
  fi
  case $c in
  gdkpixbuf) grep -qx libgdk-pixbuf-2.0-0 <<<"$names" || fail "$pkg: no libgdk-pixbuf-2.0-0 in $depends" ;;
  qt6) grep -qx libqt6gui6 <<<"$names" || fail "$pkg: no libqt6gui6 in $depends" ;;
  qt5) grep -qx libqt5gui5 <<<"$names" || fail "$pkg: no libqt5gui5 in $depends" ;;
  vips) grep -qE '^libvips[0-9]+$' <<<"$names" || fail "$pkg: no libvips in $depends" ;;
  python)
    grep -qx python3-pil <<<"$names" || fail "$pkg: no python3-pil in $depends"
    # The batch's Dask is recommended, not required: the Pillow plugin imports without it.
    recommends=$(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed 's/^ *//; s/[ :].*//')
    for dask in python3-distributed python3-dask; do
      grep -qx $dask <<<"$recommends" || fail "$pkg: Recommends lacks $dask"
      if grep -qx $dask <<<"$names"; then fail "$pkg depends on $dask: $depends"; fi
    done
    ;;
  esac
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
  for f in $files share/doc/$pkg/copyright share/doc/$pkg/changelog.Debian.gz share/doc/$pkg/changelog.gz; do
    grep -qxF "usr/$f" <<<"$contents" || fail "$pkg lacks /usr/$f"
  done
  all_files+=$contents$'\n'
  # lintian: no errors; every warning is one of those explained.
  grep "^[A-Z]: $pkg[: ]" "$d/lintian.txt" >"$d/lintian.$pkg.txt" || true
  cat "$d/lintian.$pkg.txt"
  if grep -q '^E:' "$d/lintian.$pkg.txt"; then fail "lintian reports errors for $pkg"; fi
  for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9-]*\).*/\1/p' "$d/lintian.$pkg.txt" | sort -u); do
    grep -qxF "$tag" <<<"$explained" || fail "$pkg: lintian warning $tag is not explained in docs/install.md"
  done
  dpkg-deb -x "$deb" "$root"
done

# Together the packages hold the installed tree (the documents as Debian names them), each
# file in one package only.
dupes=$(sort <<<"$all_files" | uniq -d | grep . || true)
[[ -z $dupes ]] || fail "files in more than one package: $dupes"
tree=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./|usr/|' |
  sed 's|^usr/share/doc/xwdfilter/CHANGELOG.md$|usr/share/doc/xwdfilter/changelog.gz|' | LC_ALL=C sort)
packaged=$(grep . <<<"$all_files" |
  grep -vE '^usr/share/doc/([^/]+/(copyright|changelog\.Debian\.gz)|(xwdfilter-[^/]+|python3-xwdimage)/changelog\.gz)$' |
  LC_ALL=C sort)
if [[ $tree != "$packaged" ]]; then
  diff <(echo "$tree") <(echo "$packaged") >&2 || true
  fail "the packages (>) do not hold the installed tree (<)"
fi

# ---- each piece, used from the unpacked folder ----------------------------------------------
# runtime: xwdtool converts with the unpacked module, and loads nothing of GTK or Qt.
check_tree "$root/usr" "$d/deb.ppm"
# (By the libraries' names, not ldd's lines naming the files asked about: folders may say
# anything.)
if ldd "$root/usr/bin/xwdtool" "$root/usr/lib/libxwdimage.so.1" | awk 'NF > 1 { print $1 }' |
  grep -iE 'gtk|gdk|glib|qt|vips'; then
  fail "the converter's files load GUI libraries"
fi
for c in "${components[@]}"; do
  case $c in
  dev)
    # The README's C example, built with the unpacked xwdimage.pc, runs on the unpacked tree.
    PKG_CONFIG_PATH=$root/usr/lib/pkgconfig build_readme_example "$d/capi" -Wl,-rpath,"$root/usr/lib"
    "$d/capi" "$input" "$d/capi.ppm" || fail "the README's example against the packages"
    same_picture "$d/capi.ppm"
    ;;
  python)
    # Debian's own python3 and Pillow import the unpacked package, which finds the unpacked
    # libxwdimage.
    env -u XWDIMAGE_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
      LD_PRELOAD="$(preload)" /usr/bin/python3 -c '
import sys, xwdimage
from PIL import Image
assert xwdimage.__file__.startswith(sys.argv[1]), xwdimage.__file__
# Dask (recommended, for the batch) is not imported by the plugin.
assert not {"dask", "distributed"} & set(sys.modules), sorted(sys.modules)
assert xwdimage._capi.lib._name.startswith(sys.argv[1]), xwdimage._capi.lib._name
Image.open(sys.argv[2]).convert("RGB").save(sys.argv[3])' "$root/" "$input" "$d/python.ppm" ||
      fail "python3-xwdimage from the unpacked folder"
    same_picture "$d/python.ppm"
    check_batch "$root/usr" "$d/batch"
    ;;
  gdkpixbuf)
    # A loaders cache of the unpacked loader alone; a GTK program's load through it.
    query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0 2>/dev/null ||
      echo /usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders)
    LD_PRELOAD=$(preload) "$query" "$root/usr/$XWD_LOADER_DIR/libpixbufloader-xwd.so" >"$d/loaders.cache" ||
      fail "gdk-pixbuf-query-loaders on the unpacked loader"
    GDK_PIXBUF_MODULE_FILE=$d/loaders.cache LD_PRELOAD=$(preload) /usr/bin/python3 -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
n, w, h, s, px = p.get_n_channels(), p.get_width(), p.get_height(), p.get_rowstride(), p.get_pixels()
rgb = b"".join(bytes(px[y * s + x * n:y * s + x * n + 3]) for y in range(h) for x in range(w))
with open(sys.argv[2], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)' \
      "$input" "$d/gdk.ppm" || fail "gdk-pixbuf with the unpacked loader"
    same_picture "$d/gdk.ppm"
    grep -q '^Exec=gdk-pixbuf-thumbnailer ' "$root/usr/share/thumbnailers/xwd.thumbnailer" ||
      fail "the thumbnailer entry does not run gdk-pixbuf-thumbnailer"
    ;;
  qt6 | qt5)
    # The Qt tests' reading cases, on the unpacked plugin and library (the dynamic loader says
    # which files it starts).
    if [[ $c == qt6 ]]; then test_program=${XWD_QT_TEST:-} plugins=$XWD_QT_DIR; else
      test_program=${XWD_QT5_TEST:-} plugins=$XWD_QT5_DIR; fi
    [[ -x $test_program ]] || fail "no test program of the $c plugin (XWD_QT_TEST, XWD_QT5_TEST)"
    QT_PLUGIN_PATH=$root/usr/${plugins%/imageformats} QT_QPA_PLATFORM=offscreen LD_DEBUG=libs \
      XWD_CORPUS_DIR=$XWD_CORPUS XWD_SAMPLES_DIR=$XWD_SOURCE/samples XWDTOOL=$root/usr/bin/xwdtool \
      XWD_FIXTURES_DIR=$XWD_SOURCE/tests/reliability/fixtures \
      "$test_program" --gtest_filter='Formats.*:Corpus.*' >"$d/$c.log" 2>&1 ||
      { tail -20 "$d/$c.log"; fail "the $c plugin from the unpacked folder"; }
    started=$(sed -n 's/.*calling init: //p' "$d/$c.log" | xargs -r realpath -m)
    for lib in "$plugins/libqxwd.so" lib/libxwdimage.so.1 lib/xwdfilter/libxwdfilter.so; do
      grep -qxF "$(realpath -m "$root/usr/$lib")" <<<"$started" || fail "Qt ($c) did not load the unpacked $lib"
    done
    ;;
  vips)
    # Debian's vips with the unpacked module folder alone (libvips 8.14 takes VIPSHOME as its
    # prefix and searches VIPSHOME/<last part of its libdir>/vips-modules-8.14): only our module
    # can read the file there.
    vips_home=$root/usr/${XWD_VIPS_DIR%/*/*}/
    if [[ $XWD_SAN_FLAGS == *address* ]]; then
      # vips deadlocks at start with a preloaded AddressSanitizer run-time (tests/vips): here
      # the unpacked module's libraries are checked instead.
      found=$(ldd "$root/usr/$XWD_VIPS_DIR/vips-xwd.so" | awk '$1 == "libxwdimage.so.1" { print $3 }')
      [[ -n $found && $found -ef $root/usr/lib/libxwdimage.so.1 ]] ||
        fail "the unpacked vips module finds libxwdimage at '$found'"
      echo "vips: sanitizer build, the module's libraries checked (vips itself runs in plain builds)"
      continue
    fi
    rm -f "$d/vips.ppm"
    VIPSHOME=$vips_home G_MESSAGES_DEBUG=VIPS LD_PRELOAD=$(preload) vips copy "$input" "$d/vips.ppm" \
      >"$d/vips.log" 2>&1 || { cat "$d/vips.log"; fail "vips with the unpacked module"; }
    grep -qF "loading \"$vips_home" "$d/vips.log" || { cat "$d/vips.log"; fail "vips did not load the unpacked module"; }
    same_picture "$d/vips.ppm"
    ;;
  esac
done
