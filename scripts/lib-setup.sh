# Shared set-up steps of the project's scripts: find or install what they need.

# find_program NAME: prints the path of a program. Servers live in /usr/sbin
# on Debian, which is not on an ordinary user's PATH.
find_program() {
  local name=$1 dir
  if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
  for dir in /usr/sbin /sbin /usr/local/sbin; do
    if [ -x "$dir/$name" ]; then echo "$dir/$name"; return 0; fi
  done
  return 1
}

# ensure_packages GROUP CHECK:PACKAGE...
# CHECK is a program name or an absolute file path. Missing packages are
# installed with apt-get when running as root; otherwise their names are
# printed, and the script stops unless GROUP is "web" (whose tests then
# report themselves skipped).
ensure_packages() {
  local group=$1; shift
  local missing=() pair check package
  for pair in "$@"; do
    check=${pair%%:*}; package=${pair#*:}
    if [ "${check#/}" != "$check" ]; then
      [ -e "$check" ] && continue
    elif find_program "$check" >/dev/null; then
      continue
    fi
    # One package may give several of the things looked for.
    case " ${missing[*]} " in *" $package "*) continue ;; esac
    missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing ${missing[*]} ..."
    if [ -z "${SETUP_APT_UPDATED:-}" ]; then
      DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
      SETUP_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    return 0
  fi
  if [ "$group" != web ]; then
    echo "Missing packages: ${missing[*]} (install them with: sudo apt-get install ${missing[*]})" >&2
    exit 1
  fi
  echo "Note: the $group tests need ${missing[*]} (sudo apt-get install ${missing[*]}); they will be skipped." >&2
}

# Installs the browser test's npm packages from the lock file in tests/web/,
# into tests/web/node_modules where node finds them for the tests there, when
# npm is there. Without them (no npm, or the registry out of reach) the
# browser test reports itself skipped; everything else still runs.
ensure_node_modules() {
  local web=tests/web
  [ -f $web/package-lock.json ] || return 0
  command -v npm >/dev/null 2>&1 || return 0
  if [ ! -d $web/node_modules ] || [ $web/package-lock.json -nt $web/node_modules ]; then
    if (cd $web && npm ci --no-audit --no-fund --loglevel=error); then
      touch $web/node_modules
    else
      rm -rf $web/node_modules
      echo "Note: npm ci failed; the browser test will be skipped." >&2
    fi
  fi
}

build_jobs() {
  local n; n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}
