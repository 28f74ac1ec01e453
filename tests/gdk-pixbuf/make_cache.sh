#!/bin/sh
# The environment of the gdk-pixbuf tests: a loaders cache of the system's loaders and the
# built XWD loader, and a MIME database with the XWD content sniffing (read through
# XDG_DATA_DIRS before the system's).
# Usage: make_cache.sh QUERY_LOADERS SYSTEM_LOADER_DIR OUR_LOADER CACHE MIME_XML SHARE_DIR
set -eu
query=$1 dir=$2 ours=$3 out=$4 mime_xml=$5 share=$6
[ -x "$query" ] || { echo "missing $query"; exit 1; }
[ -f "$ours" ] || { echo "missing $ours"; exit 1; }
command -v update-mime-database >/dev/null || { echo "missing update-mime-database"; exit 1; }
# shellcheck disable=SC2086
"$query" "$dir"/*.so "$ours" >"$out.tmp"
grep -q '^"xwd"' "$out.tmp" || { echo "the XWD loader is not in the cache:"; cat "$out.tmp"; exit 1; }
mv "$out.tmp" "$out"
rm -rf "$share/mime"
mkdir -p "$share/mime/packages"
cp "$mime_xml" "$share/mime/packages/"
update-mime-database "$share/mime"
[ -s "$share/mime/magic" ] || { echo "update-mime-database made no magic file"; exit 1; }
