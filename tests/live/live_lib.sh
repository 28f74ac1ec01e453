# The frame of a live test script, sourced by each:
#   $work        a fresh folder, removed on exit with every server of xvfb_lib.sh (when that is
#                sourced too)
#   fail WORDS   prints a failure and counts it in $failures
#   differing A B FUZZ  how many pixels differ between two images, by ImageMagick's compare;
#                FUZZ allows the rounding of narrow channels
work=$(mktemp -d)
live_cleanup() {
  if declare -F xvfb_stop_all >/dev/null; then xvfb_stop_all; fi
  rm -rf "$work"
}
trap live_cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
differing() { compare -metric AE -fuzz "$3" "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
