#!/usr/bin/env bash
# debian/gallery-cgi.postinst under a systemd that runs: a first install
# (configure with no old version) restarts nothing, an upgrade restarts the
# running gallery units, and other calls (abort-upgrade ...) restart nothing.
# A systemctl on PATH records its arguments. The postinst asks whether
# systemd runs by /run/systemd/system, which it is given in a mount namespace
# of its own (a tmpfs on /run), never on the machine itself.
#   postinst_test.sh POSTINST
set -uo pipefail
postinst=$1
if [ "$(id -u)" = 0 ]; then
  isolate=(unshare --mount)
else
  isolate=(unshare --mount --map-root-user)
fi
if ! "${isolate[@]}" true 2>/dev/null; then
  echo "SKIP: ${isolate[*]} is refused here, so /run/systemd/system cannot be made for the postinst alone"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/postinst-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
for word in "$@"; do printf '[%s]' "$word"; done >>"$CALLS"
echo >>"$CALLS"
EOF
chmod +x "$work/bin/systemctl"

# Runs the postinst with ARGS where systemd runs (or, with "none", where it
# does not); prints the systemctl calls it made, one a line.
run_postinst() {
  local systemd=$1
  shift
  : >"$work/calls"
  "${isolate[@]}" --propagation private sh -c '
    mount -t tmpfs tmpfs /run || exit 125
    if [ "$1" = running ]; then mkdir -p /run/systemd/system || exit 125; fi
    shift
    exec "$@"' sh "$systemd" env PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" CALLS="$work/calls" \
    sh "$postinst" "$@" || echo "exit status $?"
  cat "$work/calls"
}

host_systemd=$([ -e /run/systemd/system ] && echo there || echo missing)
failures=0
# name of the case | systemd | the postinst's arguments ('' an empty one) | the calls
cases=(
  "a first install|running|configure ''|"
  "an upgrade|running|configure 1.00|[try-restart][gallery@*.service]"
  "an upgrade where systemd does not run|none|configure 1.00|"
  "an aborted upgrade|running|abort-upgrade 1.01|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what systemd arguments expected <<<"$entry"
  read -ra words <<<"$arguments"
  for i in "${!words[@]}"; do [ "${words[$i]}" = "''" ] && words[$i]=""; done
  got=$(run_postinst "$systemd" "${words[@]}")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $what: postinst ${words[*]} made the calls"
    printf '  %s\n' "${got:-(none)}"
    echo "  where these were due: ${expected:-(none)}"
    failures=$((failures + 1))
  fi
done
# The machine's own /run is as it was.
if [ "$([ -e /run/systemd/system ] && echo there || echo missing)" != "$host_systemd" ]; then
  echo "FAIL: the test changed the machine's /run/systemd/system (it was $host_systemd)"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ] && echo "postinst: ${#cases[@]} cases pass"
exit $((failures > 0))
