# Sourced by scripts/demo.sh, scripts/test.sh, .ci/run and the benchmark scripts:
#   need_packages demo|test|bench
# Installs the packages of scripts/packages.txt that the job needs and the machine lacks
# (apt-get, as root); otherwise names them with the command to install them, and exits 1.
need_packages() {
  local job=$1 list
  list=$(dirname "${BASH_SOURCE[0]}")/packages.txt
  local missing=() name who provided
  # Names that installed packages provide (NodeSource's nodejs provides npm, which Debian's npm
  # package would conflict with): such a name counts as installed.
  provided=$(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' 2>/dev/null |
    sed -n 's/^installed //p' | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//')
  while read -r name who _; do
    case $name in '' | '#'*) continue ;; esac
    case $job in
    test) [ "$who" != bench ] ;;                     # every test leg; benchmarks are not tests
    bench) [ "$who" = bench ] || [ "$who" = demo ] ;;
    *) [ "$who" = demo ] ;;
    esac || continue
    # One status line per installed architecture; "hold" packages are installed too.
    dpkg-query -W -f='${db:Status-Status}\n' "$name" 2>/dev/null | grep -qx installed ||
      grep -qxF "$name" <<<"$provided" || missing+=("$name")
  done <"$list"
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root with: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
