# Xvfb servers for live tests, sourced by their scripts.
#   xvfb_start DEPTH [WIDTHxHEIGHT [OPTION...]]
#                                    starts a server (with the server OPTIONs, such as
#                                    "-extension Composite"), sets XVFB_DISPLAY (":N") and
#                                    XVFB_PID; if it fails, sets XVFB_ERROR (with the server's
#                                    messages) and returns 1
#   xvfb_stop_all                    ends every server (and each xvfb_track'ed client) started
#   xvfb_track PID                   a client to end with them
# The server picks a free display number itself (-displayfd) and reports it once it accepts
# connections, so parallel tests never share a server or take another's for their own.
xvfb_pids=()
xvfb_start() {
  local depth=$1 size=${2:-160x120} dir number=
  shift $(($# < 2 ? $# : 2))
  dir=$(mktemp -d)
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x$depth" -nolisten tcp "$@" 3>"$dir/display" \
    >"$dir/log" 2>&1 &
  XVFB_PID=$!
  xvfb_pids+=("$XVFB_PID")
  # EOF (the server died) or a timeout leaves number empty.
  read -r -t 20 number <"$dir/display" || true
  if [ -z "$number" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
    XVFB_ERROR="Xvfb (depth $depth) did not start: $(tail -5 "$dir/log")"
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  XVFB_DISPLAY=":$number"
}
xvfb_track() { xvfb_pids+=("$1"); }
xvfb_stop_all() {
  local p
  for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${xvfb_pids[@]}"; do wait "$p" 2>/dev/null; done
  xvfb_pids=()
}
