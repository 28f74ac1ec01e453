#!/usr/bin/env bash
# xwdtool with pipes, standard input and output, type prefixes, the replacement of existing
# outputs and interrupted conversions. Pixels are checked against ImageMagick's decodes.
# Usage: cli_stdio.sh PATH/TO/xwdtool CORPUS_DIR GROUP
#   GROUP: stdin, endless, opens, stdout, prefixes, options, replace, interrupt
set -u
tool=$1
corpus=$2
group=$3
for needed in convert compare pngcheck python3 mkfifo; do
  command -v "$needed" >/dev/null || { echo "missing $needed"; exit 1; }
done
xwd=$corpus/xvfb/xvfb_d24_root.xwd
[ -f "$xwd" ] || { echo "missing $xwd"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Differing pixels between two pictures, as ImageMagick reads them.
differing() { /usr/bin/compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
same_pixels() {  # A B what
  local n
  n=$(differing "$1" "$2")
  [ "$n" = 0 ] || fail "$3: $n pixels differ ($1, $2)"
}
expect_rc() {  # got want what
  [ "$1" = "$2" ] || fail "$3: exit status $1, expected $2"
}
expect_err() {  # file regex what
  grep -Eq "$2" "$1" || fail "$3: standard error '$(cat "$1")' does not match '$2'"
}
# on_terminal FILE COMMAND...: runs COMMAND on a terminal of its own (a pty; ended after 10 s,
# for one that waits for typed input) and keeps what it wrote there in FILE; the command's status.
on_terminal() {
  local out=$1
  shift
  python3 - "$out" "$@" <<'EOF'
import os, pty, signal, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
signal.signal(signal.SIGALRM, lambda *_: os.kill(pid, signal.SIGKILL))
signal.alarm(10)
out = b""
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    out += data
_, status = os.waitpid(pid, 0)
with open(sys.argv[1], "wb") as f:
    f.write(out)
sys.exit(os.waitstatus_to_exitcode(status) & 0xff)
EOF
}
no_temporaries() {  # dir what
  local left
  left=$(find "$1" -name '.*.tmp-*' | head -3)
  [ -z "$left" ] || fail "$2: temporaries left: $left"
}

# Inputs of every type, written by ImageMagick from the corpus screenshot.
convert "xwd:$xwd" ref.ppm
convert ref.ppm ref.png
convert ref.ppm -colorspace gray ref.pgm
convert ref.ppm -threshold 50% ref.pbm
convert ref.ppm ref.pam
inputs="$xwd ref.png ref.ppm ref.pgm ref.pbm ref.pam"
# The picture to compare a decode of an input with. ImageMagick cannot read back the PAM it
# writes from this screenshot (its comment line, from the window name, makes it refuse the
# header: theirs): that one is compared with the PPM it was made from.
refof() { case $1 in *.pam) echo ref.ppm ;; *) echo "$1" ;; esac; }

case $group in
stdin)
  # info of standard input: the same line as of the file, but for the name.
  want=$("$tool" info "$xwd" | sed "s|^$xwd: ||")
  got=$(cat "$xwd" | "$tool" info - | sed 's|^-: ||')
  [ -n "$want" ] && [ "$got" = "$want" ] || fail "info -: '$got', expected '$want'"
  # info on inputs that are no regular file: read once, every part of the report from it.
  "$tool" info --check "$xwd" | sed "s|^$xwd: ||" >want_info
  "$tool" info --check <(cat "$xwd") >got_info 2>err || fail "info --check <(...): $(cat err)"
  sed -i 's|^/dev/fd/[0-9]*: ||' got_info
  cmp -s want_info got_info || fail "info --check <(...): $(head -3 got_info)"
  cat "$xwd" | "$tool" info --check /dev/stdin >got_info 2>err || fail "info --check /dev/stdin: $(cat err)"
  sed -i 's|^/dev/stdin: ||' got_info
  cmp -s want_info got_info || fail "info --check /dev/stdin: $(head -3 got_info)"
  "$tool" info --json "$xwd" | sed "s|\"file\":\"[^\"]*\"||" >want_json
  rm -f fifo_info.xwd
  mkfifo fifo_info.xwd
  # (A reader that opens the FIFO twice waits for a second writer: the timeouts end both.)
  timeout 20 sh -c 'cat "$1" >fifo_info.xwd' sh "$xwd" &
  timeout 20 "$tool" info --json fifo_info.xwd >got_json 2>err || fail "info --json of a FIFO: $(cat err)"
  wait
  sed -i "s|\"file\":\"[^\"]*\"||" got_json
  cmp -s want_json got_json || fail "info --json of a FIFO: $(cat got_json)"
  # A short stream: info reads only its header and colour map, --check the rest.
  head -c 3000 "$xwd" | "$tool" info --check - >/dev/null 2>err
  expect_rc $? 1 "info --check of a cut stream"
  expect_err err "^xwdtool: -: file ends early: 3000 of [0-9]+ bytes$" "info --check of a cut stream"
  # info - on a terminal is refused, as convert - is.
  on_terminal tty_out "$tool" info -
  expect_rc $? 1 "info - on a terminal"
  grep -q "standard input is a terminal" tty_out || fail "info - on a terminal: $(head -c 200 tty_out)"
  # Every input type through a pipe, and XWD through a pipe between two xwdtools.
  for f in $inputs; do
    b=$(basename "$f")
    cat "$f" | "$tool" convert --quiet - "pipe_$b.ppm" 2>err || fail "$b through a pipe: $(cat err)"
    same_pixels "pipe_$b.ppm" "$(refof "$f")" "$b through standard input"
    "$tool" convert --quiet "$f" xwd:- | "$tool" convert --quiet - "trip_$b.ppm" 2>err ||
      fail "$b via xwd:- and -: $(cat err)"
    same_pixels "trip_$b.ppm" "$(refof "$f")" "$b via xwd:- into -"
  done
  # Standard input that is a regular file: read as the file, from where standard input stands
  # (here after 7 bytes that dd skipped).
  "$tool" convert --quiet - redirect.ppm <"$xwd" 2>err || fail "input redirected from a file: $(cat err)"
  same_pixels redirect.ppm ref.ppm "input redirected from a file"
  { printf 'seven..'; cat "$xwd"; } >prefixed.xwd
  (dd bs=7 skip=1 count=0 status=none && "$tool" convert --quiet - skipped.ppm) <prefixed.xwd 2>err ||
    fail "input redirected from a file, 7 bytes in: $(cat err)"
  same_pixels skipped.ppm ref.ppm "input redirected from a file, 7 bytes in"
  # Named inputs that are no regular file: /dev/stdin, a FIFO, process substitution.
  cat "$xwd" | "$tool" convert --quiet /dev/stdin devstdin.ppm 2>err || fail "/dev/stdin: $(cat err)"
  same_pixels devstdin.ppm ref.ppm "/dev/stdin"
  mkfifo fifo.xwd
  cat "$xwd" >fifo.xwd &
  "$tool" convert --quiet fifo.xwd fifo.ppm 2>err || fail "FIFO input: $(cat err)"
  wait
  same_pixels fifo.ppm ref.ppm "FIFO input"
  "$tool" convert --quiet <(cat ref.png) procsub.ppm 2>err || fail "process substitution: $(cat err)"
  same_pixels procsub.ppm ref.ppm "process substitution"
  # Short streams fail as short files do, and leave no output.
  for f in "$xwd" ref.png ref.ppm; do
    b=$(basename "$f")
    head -c $(($(stat -c %s "$f") / 2)) "$f" | "$tool" convert --quiet - "cut_$b.png" 2>err
    expect_rc $? 1 "cut $b through a pipe"
    expect_err err "^xwdtool: standard input: file ends early" "cut $b through a pipe"
    [ ! -e "cut_$b.png" ] || fail "cut $b through a pipe: output written"
  done
  # A stream that comes in bursts is converted while it arrives: the file's pixels; cut after a
  # pause, it fails as the short file does, to PNG and to Netpbm alike.
  { head -c 5000 "$xwd"; sleep 0.3; tail -c +5001 "$xwd"; } | "$tool" convert --quiet - bursts.png 2>err ||
    fail "a pipe in bursts: $(cat err)"
  same_pixels bursts.png ref.ppm "a pipe in bursts"
  for out in pause_cut.png pause_cut.ppm; do
    { head -c 5000 "$xwd"; sleep 0.3; } | "$tool" convert --quiet - "$out" 2>err
    expect_rc $? 1 "$out: a pipe cut after a pause"
    expect_err err "^xwdtool: standard input: file ends early: 5000 of [0-9]+ bytes$" "$out: a pipe cut after a pause"
    [ ! -e "$out" ] || fail "$out: a pipe cut after a pause: output written"
  done
  head -c 3000 "$xwd" | "$tool" convert --quiet - cut.xwd.ppm 2>err
  expect_err err "file ends early: 3000 of [0-9]+ bytes" "cut XWD through a pipe"
  [ ! -e cut.xwd.ppm ] || fail "cut XWD to PPM through a pipe: output written"
  # A non-image on standard input is refused after its first bytes, whatever follows.
  head -c 100000000 /dev/zero | "$tool" convert - zero.png 2>err
  expect_rc $? 1 "zeros through a pipe"
  expect_err err "not an XWD, PNG or Netpbm image" "zeros through a pipe"
  no_temporaries . stdin
  ;;
endless)
  # Inputs that go on without end after their picture: read only as far as their header
  # says, converted, in bounded memory. Each command runs under a generous timeout; the peak
  # RSS of everything it ran comes from python's RUSAGE_CHILDREN. Its address space is capped
  # at 4 GiB, so that a reader without end fails soon without taking the machine's memory.
  # Under the sanitizers (XWD_SANITIZED) neither: their shadow memory is no measure.
  bounded() {  # WHAT COMMAND: runs COMMAND in bash; its exit status in $rc, its peak RSS checked
    local report
    report=$(python3 -c '
import os, resource, subprocess, sys
measured = not os.environ.get("XWD_SANITIZED")
cap = lambda: resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30)) if measured else None
try:
    r = subprocess.run(["bash", "-c", sys.argv[1]], timeout=60, preexec_fn=cap).returncode
except subprocess.TimeoutExpired:
    r = 124
print(r, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if measured else 0)' "$2")
    rc=${report% *}
    local kib=${report#* }
    [ "$rc" != 124 ] || fail "$1: still running after 60 s"
    [ "$kib" -lt $((64 * 1024)) ] || fail "$1: peak RSS $kib KiB"
  }
  export tool xwd
  bounded "XWD then zeros through a pipe" '(cat "$xwd"; cat /dev/zero) | "$tool" convert --quiet - endless_xwd.png 2>err'
  expect_rc "$rc" 0 "XWD then zeros through a pipe: $(cat err)"
  same_pixels endless_xwd.png ref.ppm "XWD then zeros through a pipe"
  bounded "XWD then zeros through <(...)" '"$tool" convert --quiet <(cat "$xwd"; cat /dev/zero) endless_procsub.ppm 2>err'
  expect_rc "$rc" 0 "XWD then zeros through <(...): $(cat err)"
  same_pixels endless_procsub.ppm ref.ppm "XWD then zeros through <(...)"
  { printf 'P5 4 4 255\n'; head -c 16 /dev/zero; } >p5.pgm
  bounded "a P5 header then zeros" '(printf "P5 4 4 255\n"; cat /dev/zero) | "$tool" convert --quiet - endless_p5.png 2>err'
  expect_rc "$rc" 0 "a P5 header then zeros: $(cat err)"
  same_pixels endless_p5.png p5.pgm "a P5 header then zeros"
  bounded "PNG then zeros" '(cat ref.png; cat /dev/zero) | "$tool" convert --quiet - endless_png.ppm 2>err'
  expect_rc "$rc" 0 "PNG then zeros: $(cat err)"
  same_pixels endless_png.ppm ref.ppm "PNG then zeros"
  bounded "plain PGM then more samples" '(printf "P2 2 1 255\n0 255"; yes " 7") | "$tool" convert --quiet - endless_p2.pgm 2>err'
  expect_rc "$rc" 0 "plain PGM then more samples: $(cat err)"
  printf 'P5\n2 1\n255\n\0\377' | cmp -s - endless_p2.pgm || fail "plain PGM then more samples: $(od -c endless_p2.pgm | head -3)"
  # What follows an image stays in the pipe for the next reader: every type, small pictures
  # (whose header and samples are shorter than any block a reader would take ahead) among them,
  # each followed by random bytes that the next command must find whole; and two images back
  # to back, converted by two commands.
  head -c 70000 /dev/urandom >trailer
  convert ref.ppm -resize 5x3! small.ppm
  convert small.ppm -compress none plain.ppm
  convert small.ppm -colorspace gray -compress none plain.pgm
  convert small.ppm -threshold 50% -compress none plain.pbm
  convert small.ppm small.png
  convert small.ppm -depth 8 small.pam
  x10=$corpus/x10/x10_z8_pal16.xwd
  [ -f "$x10" ] || fail "missing $x10"
  for f in $inputs "$x10" small.ppm plain.ppm plain.pgm plain.pbm small.png small.pam; do
    b=$(basename "$f")
    "$tool" convert --quiet "$f" "whole_$b.ppm" 2>err || fail "$b: $(cat err)"
    cat "$f" trailer | { "$tool" convert --quiet - "followed_$b.ppm" 2>err; echo $? >rc; cat >rest; }
    expect_rc "$(cat rc)" 0 "$b then more bytes: $(cat err)"
    cmp -s "whole_$b.ppm" "followed_$b.ppm" || fail "$b then more bytes: another picture than its file's"
    cmp -s rest trailer || fail "$b then more bytes: $(stat -c %s rest) of the $(stat -c %s trailer) bytes after it left"
  done
  cat "$xwd" ref.png | { "$tool" convert --quiet - first.ppm 2>err1; echo $? >rc1; "$tool" convert --quiet - second.ppm 2>err2; echo $? >rc2; }
  expect_rc "$(cat rc1)" 0 "the first of two images in a pipe: $(cat err1)"
  expect_rc "$(cat rc2)" 0 "the second of two images in a pipe: $(cat err2)"
  same_pixels first.ppm ref.ppm "the first of two images in a pipe"
  same_pixels second.ppm ref.ppm "the second of two images in a pipe"
  # info - reads the header only; with --check the picture too.
  bounded "info - of XWD then zeros" '(cat "$xwd"; cat /dev/zero) | "$tool" info - >out 2>err'
  expect_rc "$rc" 0 "info - of XWD then zeros: $(cat err)"
  grep -q "^-: X11, 126 x 80, 32 bits per pixel" out || fail "info - of XWD then zeros: $(cat out)"
  bounded "info --check - of XWD then zeros" '(cat "$xwd"; cat /dev/zero) | "$tool" info --check - >out 2>err'
  expect_rc "$rc" 0 "info --check - of XWD then zeros: $(cat err)"
  grep -q "^  check: ok$" out || fail "info --check - of XWD then zeros: $(cat out)"
  # A header that announces more than the limit allows: refused at once.
  bounded "a large P5 header then zeros" '(printf "P5 100 100 255\n"; cat /dev/zero) | "$tool" convert --limit-pixels 9999 - x.png 2>err'
  expect_rc "$rc" 1 "a large P5 header then zeros"
  expect_err err "^xwdtool: standard input: image too large: 100 x 100 pixels, above the limit of 9999 pixels$" \
    "a large P5 header then zeros"
  no_temporaries . endless
  ;;
opens)
  # An XWD input is opened once by the host for its checks (type, fltInfo, length) and once by
  # each fltLoad: twice for a conversion, three times into PNM/PAM (a pass finds the content).
  command -v strace >/dev/null || { echo "missing strace"; exit 1; }
  cp "$xwd" in.xwd
  [ -z "${XWD_SANITIZED:-}" ] || export ASAN_OPTIONS=detect_leaks=0
  for want in png:2 ppm:2 xwd:2 pam:3; do
    ext=${want%:*}
    strace -f -qq -e trace=open,openat -o trace "$tool" convert --quiet in.xwd "out.$ext" 2>err ||
      fail "in.xwd to $ext: $(cat err)"
    n=$(grep -c '"in\.xwd"' trace)
    [ "$n" = "${want#*:}" ] || fail "in.xwd to $ext: opened $n times, expected ${want#*:}: $(grep '"in\.xwd"' trace)"
  done
  same_pixels out.png ref.ppm "in.xwd to png"
  ;;
stdout)
  # Standard output of each type holds what the file of that type holds.
  for ext in xwd png ppm pgm pbm pnm pam; do
    "$tool" convert --quiet "$xwd" "file.$ext" || fail "to file.$ext"
    "$tool" convert --quiet "$xwd" "$ext:-" >"prefix.$ext" 2>err || fail "to $ext:-: $(cat err)"
    "$tool" convert --quiet --to "$ext" "$xwd" - >"to.$ext" 2>err || fail "--to $ext -: $(cat err)"
    cmp -s "file.$ext" "prefix.$ext" || fail "$ext:- differs from the file"
    cmp -s "file.$ext" "to.$ext" || fail "--to $ext - differs from the file"
  done
  same_pixels prefix.png ref.ppm "png:-"
  same_pixels prefix.ppm ref.ppm "ppm:-"
  same_pixels prefix.xwd ref.ppm "xwd:-"
  pngcheck -q prefix.png >/dev/null || fail "pngcheck refuses png:-"
  # Appending to a file through standard output keeps what was there.
  printf 'head' >appended
  "$tool" convert --quiet "$xwd" ppm:- >>appended
  { printf 'head'; cat file.ppm; } | cmp -s - appended || fail "ppm:- appended to a file"
  # A reader that goes away: exit 1 with a message, no death by SIGPIPE. The picture is larger
  # than a pipe holds, so that the writer meets the closed pipe.
  convert -size 1500x1000 plasma:fractal -seed 4 -depth 8 big.ppm
  for ext in png ppm xwd; do
    "$tool" convert --quiet big.ppm "$ext:-" 2>err | head -c 10 >/dev/null
    rc=${PIPESTATUS[0]}
    expect_rc "$rc" 1 "$ext:- into head -c 10"
    expect_err err "^xwdtool: standard output: write failed: Broken pipe" "$ext:- into head -c 10"
  done
  # A full disk: every output type says why, as the system does. /dev/full is written in
  # place; as root a 64 KiB tmpfs in a private mount namespace takes the temporary too.
  for ext in xwd png ppm pam; do
    "$tool" convert --quiet "$xwd" "$ext:/dev/full" 2>err
    expect_rc $? 1 "$ext to /dev/full"
    expect_err err "^xwdtool: $ext:/dev/full: write failed: No space left on device$" "$ext to /dev/full"
  done
  "$tool" convert --quiet --x10 "$xwd" xwd:/dev/full 2>err
  expect_err err "^xwdtool: xwd:/dev/full: write failed: No space left on device$" "X10 to /dev/full"
  if [ "$(id -u)" = 0 ]; then
    command -v unshare >/dev/null || { echo "missing unshare"; exit 1; }
    convert -size 300x300 plasma:fractal -seed 7 -depth 8 full.ppm
    mkdir -p tiny
    unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs tiny && for e in xwd png ppm; do "$1" convert --quiet "$2" "tiny/out.$e" 2>>full_err; done; ls -A tiny >full_left' \
      sh "$tool" full.ppm
    [ "$(grep -c 'write failed: No space left on device$' full_err)" = 3 ] ||
      fail "a full tmpfs: $(cat full_err)"
    [ ! -s full_left ] || fail "a full tmpfs: left $(cat full_left)"
  fi
  # A terminal is refused before anything is read.
  on_terminal tty_out "$tool" convert "$xwd" png:-
  expect_rc $? 1 "terminal as standard output"
  grep -q "standard output is a terminal" tty_out && ! LC_ALL=C grep -q $'\x89PNG' tty_out ||
    fail "terminal as standard output: $(head -c 200 tty_out)"
  # A FIFO as output is written, not replaced.
  mkfifo out.ppm
  cat out.ppm >from_fifo.ppm &
  "$tool" convert --quiet "$xwd" out.ppm 2>err || fail "FIFO output: $(cat err)"
  wait
  [ -p out.ppm ] || fail "the FIFO output was replaced by a file"
  cmp -s from_fifo.ppm file.ppm || fail "FIFO output differs from the file"
  no_temporaries . stdout
  ;;
prefixes)
  "$tool" convert --quiet "$xwd" png:out.dat || fail "png:out.dat"
  [ "$(head -c 4 out.dat | od -An -c | tr -d ' ')" = "211PNG" ] || fail "png:out.dat is no PNG"
  same_pixels png:out.dat ref.ppm "png:out.dat"
  cat "$xwd" | "$tool" convert --quiet xwd:- fromx.ppm 2>err || fail "xwd:- with XWD: $(cat err)"
  same_pixels fromx.ppm ref.ppm "xwd:- input"
  "$tool" convert --quiet ppm:ref.pgm frompgm.png 2>err || fail "ppm: on a PGM file: $(cat err)"
  cat "$xwd" | "$tool" convert --quiet png:- x.ppm 2>err
  expect_rc $? 1 "png:- with XWD content"
  expect_err err "^xwdtool: standard input: content is XWD, not PNG" "png:- with XWD content"
  "$tool" convert --quiet xwd:ref.png x.ppm 2>err
  expect_rc $? 1 "xwd: on a PNG file"
  expect_err err "ref\.png: content is PNG, not XWD" "xwd: on a PNG file"
  [ ! -e x.ppm ] || fail "refused prefix: output written"
  # Usage errors: standard output without a type, --to against the prefix, - in a batch.
  for args in "$xwd -" "--to png $xwd ppm:-" "--to png -o . -" "--to png $xwd out.png"; do
    # shellcheck disable=SC2086
    "$tool" convert $args >/dev/null 2>err
    expect_rc $? 2 "convert $args"
  done
  expect_err err "a batch needs both --to EXT and -o DIR" "--to with a file as OUTPUT"
  no_temporaries . prefixes
  ;;
options)
  # --compression: 0 stores, 9 packs; both hold the same pixels.
  convert -size 600x400 plasma:fractal -seed 5 -depth 8 big.ppm
  "$tool" convert --quiet --compression 0 big.ppm c0.png || fail "--compression 0"
  "$tool" convert --quiet --compression 9 big.ppm c9.png || fail "--compression 9"
  s0=$(stat -c %s c0.png); s9=$(stat -c %s c9.png)
  # Level 0 stores the rows: at least a filter byte and 3 bytes a pixel.
  [ "$s0" -gt $((400 * (1 + 600 * 3))) ] && [ "$s9" -lt "$s0" ] ||
    fail "--compression 0 gives $s0 bytes, 9 gives $s9"
  same_pixels c0.png big.ppm "--compression 0"
  same_pixels c9.png big.ppm "--compression 9"
  pngcheck -q c0.png c9.png >/dev/null || fail "pngcheck refuses the --compression files"
  "$tool" convert --compression 10 big.ppm c10.png 2>/dev/null
  expect_rc $? 2 "--compression 10"
  # A batch's PNG threads are shared out among its jobs; the bytes never change.
  mkdir -p b1 b4
  cp big.ppm one.ppm; cp big.ppm two.ppm; cp ref.ppm three.ppm
  "$tool" convert --quiet --to png -o b1 one.ppm two.ppm three.ppm || fail "batch -j 1"
  "$tool" convert --quiet -j 3 --to png -o b4 one.ppm two.ppm three.ppm || fail "batch -j 3"
  "$tool" convert --quiet one.ppm single.png || fail "single"
  for n in one two three; do cmp -s "b1/$n.png" "b4/$n.png" || fail "$n.png differs between -j 1 and -j 3"; done
  cmp -s single.png b4/one.png || fail "a batch's PNG differs from the single conversion's"
  # --limit-pixels: the screenshot has 126 x 80 = 10080 pixels, in every input type.
  for f in $inputs; do
    b=$(basename "$f")
    "$tool" convert --quiet --limit-pixels 10080 "$f" "lim_$b.ppm" 2>err || fail "$b at its pixel count: $(cat err)"
    "$tool" convert --quiet --limit-pixels 10079 "$f" "over_$b.ppm" 2>err
    expect_rc $? 1 "$b above --limit-pixels"
    expect_err err "image too large: 126 x 80 pixels, above the limit of 10079 pixels" "$b above --limit-pixels"
    cat "$f" | "$tool" convert --quiet --limit-pixels 10079 - "over_$b.png" 2>err
    expect_err err "above the limit of 10079 pixels" "$b through a pipe above --limit-pixels"
  done
  "$tool" convert --limit-pixels 0 "$xwd" x.ppm 2>/dev/null
  expect_rc $? 2 "--limit-pixels 0"
  ;;
replace)
  # Permission bits stay, owner and group too (root may give them).
  touch private.png
  chmod 600 private.png
  "$tool" convert --quiet "$xwd" private.png || fail "replace private.png"
  [ "$(stat -c %a private.png)" = 600 ] || fail "0600 became $(stat -c %a private.png)"
  touch shared.ppm
  chmod 664 shared.ppm
  chown nobody:nogroup shared.ppm 2>/dev/null
  owner=$(stat -c %U:%G shared.ppm)
  "$tool" convert --quiet "$xwd" shared.ppm || fail "replace shared.ppm"
  [ "$(stat -c %a shared.ppm)" = 664 ] || fail "0664 became $(stat -c %a shared.ppm)"
  [ "$(stat -c %U:%G shared.ppm)" = "$owner" ] || fail "owner $owner became $(stat -c %U:%G shared.ppm)"
  # A symbolic link is written through: the link stays, its target gets the picture.
  mkdir -p real
  echo old >real/target.png
  chmod 640 real/target.png
  ln -s real/target.png link.png
  "$tool" convert --quiet "$xwd" link.png || fail "write through link.png"
  [ -L link.png ] || fail "link.png was replaced by a file"
  same_pixels real/target.png ref.ppm "link target"
  [ "$(stat -c %a real/target.png)" = 640 ] || fail "link target 0640 became $(stat -c %a real/target.png)"
  ln -s real/new.png dangling.png
  "$tool" convert --quiet "$xwd" dangling.png || fail "write through a dangling link"
  [ -L dangling.png ] && [ -f real/new.png ] || fail "dangling link: target not created"
  no_temporaries . replace
  # Where a rename cannot keep the file what it was, the finished output is written into the
  # existing file: a file in a folder the user may not write, a file with two hard links, a
  # file of another user in a sticky folder. Its inode, links, owner and mode stay; a failed
  # conversion leaves it untouched. Setuid, setgid and sticky bits stay where the user may set
  # them. As root the folder case is run as nobody (setpriv), since root may write any folder.
  "$tool" convert --quiet "$xwd" want.png || fail "want.png"
  inode() { stat -c %i "$1"; }
  echo old >hard_a.png
  ln -f hard_a.png hard_b.png
  before=$(inode hard_a.png)
  "$tool" convert --quiet "$xwd" hard_a.png 2>err || fail "hard-linked output: $(cat err)"
  cmp -s hard_a.png want.png || fail "hard-linked output: not the picture"
  cmp -s hard_b.png want.png || fail "hard-linked output: the other name kept the old bytes"
  [ "$(inode hard_a.png):$(stat -c %h hard_a.png)" = "$before:2" ] ||
    fail "hard-linked output: inode $(inode hard_a.png), $(stat -c %h hard_a.png) links (was $before, 2)"
  printf 'not an image' >bad.txt
  "$tool" convert --quiet bad.txt hard_b.png 2>/dev/null
  expect_rc $? 1 "a failed conversion into a hard-linked output"
  cmp -s hard_b.png want.png || fail "a failed conversion changed a hard-linked output"
  # Special bits on a file replaced by rename: kept.
  for bits in 2755 1644 4755; do
    echo old >"bits_$bits.png"
    chmod "$bits" "bits_$bits.png"
    "$tool" convert --quiet "$xwd" "bits_$bits.png" || fail "replace a $bits file"
    [ "$(stat -c %a "bits_$bits.png")" = "$bits" ] || fail "$bits became $(stat -c %a "bits_$bits.png")"
  done
  # A hard-linked setgid file: the write clears setgid, which the owner sets again.
  echo old >sg_a.png
  chmod 2755 sg_a.png
  ln -f sg_a.png sg_b.png
  "$tool" convert --quiet "$xwd" sg_a.png || fail "hard-linked 2755 file"
  [ "$(stat -c %a:%h sg_a.png)" = 2755:2 ] || fail "hard-linked 2755 file became $(stat -c %a:%h sg_a.png)"
  cmp -s sg_b.png want.png || fail "hard-linked 2755 file: the other name kept the old bytes"
  if [ "$(id -u)" = 0 ]; then
    run_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
    user=nobody
  else
    run_user() { "$@"; }
    user=$(id -un)
  fi
  mkdir -p locked
  echo old >locked/out.png
  chmod 666 locked/out.png
  [ "$(id -u)" = 0 ] && chown nobody:nogroup locked/out.png
  chmod 755 locked
  [ "$(id -u)" = 0 ] || chmod 555 locked
  before=$(inode locked/out.png)
  run_user "$tool" convert --quiet "$xwd" locked/out.png 2>err || fail "$user, a writable file in a locked folder: $(cat err)"
  cmp -s locked/out.png want.png || fail "$user, a writable file in a locked folder: not the picture"
  [ "$(inode locked/out.png)" = "$before" ] || fail "$user, a file in a locked folder: another inode"
  run_user "$tool" convert --quiet bad.txt locked/out.png 2>/dev/null
  cmp -s locked/out.png want.png || fail "$user, a failed conversion changed the file in a locked folder"
  run_user "$tool" convert --quiet "$xwd" locked/new.png 2>err
  expect_rc $? 1 "$user, a new file in a locked folder"
  expect_err err "locked/new\.png: cannot create file: Permission denied" "$user, a new file in a locked folder"
  [ -z "$(ls -A locked | grep -v '^out\.png$')" ] || fail "$user, locked folder: left $(ls -A locked)"
  chmod 755 locked
  if [ "$(id -u)" = 0 ]; then
    # The user's own setgid file in a folder he may not write: setgid set again after the write.
    echo old >locked/sg.png
    chown nobody:nogroup locked/sg.png
    chmod 2775 locked/sg.png
    run_user "$tool" convert --quiet "$xwd" locked/sg.png 2>err || fail "nobody's 2775 file in a locked folder: $(cat err)"
    [ "$(stat -c %a:%U locked/sg.png)" = 2775:nobody ] || fail "nobody's 2775 file became $(stat -c %a:%U locked/sg.png)"
    # Root's file, writable by all, in a sticky folder nobody may write: rewritten, still root's.
    mkdir -m 1777 sticky
    echo old >sticky/root.png
    chmod 666 sticky/root.png
    run_user "$tool" convert --quiet "$xwd" sticky/root.png 2>err || fail "nobody, root's file in a sticky folder: $(cat err)"
    cmp -s sticky/root.png want.png || fail "nobody, root's file in a sticky folder: not the picture"
    [ "$(stat -c %U:%a sticky/root.png)" = root:666 ] || fail "root's file in a sticky folder became $(stat -c %U:%a sticky/root.png)"
    no_temporaries sticky "sticky folder"
  fi
  no_temporaries . "rewritten outputs"
  # A read-only file: root overwrites it, as cp does, and it stays read-only.
  echo old >readonly.ppm
  chmod 444 readonly.ppm
  if [ "$(id -u)" = 0 ]; then
    "$tool" convert --quiet "$xwd" readonly.ppm || fail "root replacing a read-only file"
    cmp -s readonly.ppm <("$tool" convert --quiet "$xwd" ppm:-) || fail "read-only file as root: not replaced"
    [ "$(stat -c %a readonly.ppm)" = 444 ] || fail "read-only 0444 became $(stat -c %a readonly.ppm)"
    # Another user, as the shell refuses him: "Permission denied", the file untouched.
    command -v setpriv >/dev/null || { echo "missing setpriv"; exit 1; }
    mkdir -m 777 others
    echo old >others/readonly.ppm
    chmod 444 others/readonly.ppm
    as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
    as_nobody "$tool" convert --quiet "$xwd" others/readonly.ppm 2>err
    expect_rc $? 1 "nobody replacing a read-only file"
    expect_err err "others/readonly\.ppm: cannot create file: Permission denied" "nobody, read-only file"
    [ "$(cat others/readonly.ppm)" = old ] || fail "nobody replaced a read-only file"
    # nobody's own private file stays private when nobody replaces it.
    as_nobody bash -c "umask 022; touch others/mine.png; chmod 600 others/mine.png"
    as_nobody "$tool" convert --quiet "$xwd" others/mine.png 2>err || fail "nobody's own file: $(cat err)"
    [ "$(stat -c %a:%U others/mine.png)" = 600:nobody ] || fail "nobody's 0600 file became $(stat -c %a:%U others/mine.png)"
    no_temporaries others "replace as nobody"
  else
    "$tool" convert --quiet "$xwd" readonly.ppm 2>err
    expect_rc $? 1 "replacing a read-only file"
    expect_err err "cannot create file: Permission denied" "read-only file"
  fi
  ;;
interrupt)
  # A signal while the output is being written: no temporary, no output, the old one kept,
  # exit 128 + the signal. Job control gives the background conversion the default SIGINT
  # (a non-interactive shell starts background jobs ignoring it).
  set -m
  convert -size 4000x4000 plasma:fractal -seed 6 -depth 8 huge.ppm
  for sig in INT TERM; do
    want=$([ $sig = INT ] && echo 130 || echo 143)
    rm -rf "out_$sig"
    mkdir "out_$sig"
    echo old >"out_$sig/huge.xwd"
    # 8 bits per pixel: the colour reduction runs with the temporary in place.
    "$tool" convert --quiet --bpp 8 huge.ppm "out_$sig/huge.xwd" &
    pid=$!
    seen=
    while kill -0 "$pid" 2>/dev/null; do
      if compgen -G "out_$sig/.huge.xwd.tmp-*" >/dev/null; then seen=1; kill -$sig "$pid"; break; fi
    done
    wait "$pid"
    rc=$?
    [ -n "$seen" ] || fail "SIG$sig: the conversion ended (exit $rc) before its temporary was seen"
    expect_rc "$rc" "$want" "SIG$sig during a conversion"
    no_temporaries "out_$sig" "SIG$sig"
    [ "$(cat "out_$sig/huge.xwd")" = old ] || fail "SIG$sig: the old output was replaced"
  done
  # A batch interrupted at any moment, at any -j: no temporary left in the output folder (the
  # handler stops new temporaries before it removes the registered ones, and writers never
  # recreate a removed temporary by its name).
  mkdir -p many
  "$tool" convert --quiet ref.ppm small.ppm
  for i in $(seq 100 299); do cp small.ppm "many/f$i.ppm"; done
  runs=0
  for jobs in 1 4 8; do
    for run in 1 2 3 4 5 6 7 8; do
      sig=$([ $((run % 2)) = 0 ] && echo INT || echo TERM)
      rm -rf batch_out
      mkdir batch_out
      "$tool" convert --quiet --to png -o batch_out -j "$jobs" many/*.ppm &
      pid=$!
      sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
      kill -$sig "$pid" 2>/dev/null
      wait "$pid"
      runs=$((runs + 1))
      no_temporaries batch_out "SIG$sig to a batch at -j $jobs (run $run)"
    done
  done
  [ "$runs" = 24 ] || fail "batch interrupts: $runs runs"
  set +m
  ;;
*)
  echo "unknown group $group"
  exit 2
  ;;
esac

if [ "$failures" = 0 ]; then echo "$group: passed"; exit 0; fi
echo "$group: $failures failed"
exit 1
