#!/usr/bin/env bash
# A second scripts/demo in the same clone, while the first one serves, must
# leave the first alone: it keeps serving, and its access log keeps its lines.
# Runs on a copy of the source tree so that a demo of the real clone is not
# disturbed. Exit status 77 means skipped.
set -euo pipefail
source_dir=$1
. "$source_dir/scripts/lib-setup.sh"
. "$source_dir/scripts/lib-web.sh"
find_program lighttpd >/dev/null || { echo "SKIPPED: lighttpd is not installed"; exit 77; }

clone=$(mktemp -d "${TMPDIR:-/tmp}/gallery-demo-XXXXXX")
first=
# Stops the first demo, which stops its lighttpd, within a bound; fails
# naming whatever of the clone is still running then.
cleanup() {
  local status=$? left
  if [ -n "$first" ]; then
    kill -TERM "$first" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$first" 2>/dev/null; then echo "the first demo did not stop within 10 s of SIGTERM"; status=1; fi
    wait "$first" 2>/dev/null || true
  fi
  for _ in $(seq 100); do left=$(pgrep -f -- "$clone/" || true); [ -z "$left" ] && break; sleep 0.1; done
  if [ -n "$left" ]; then
    echo "still running 10 s after the demo stopped (killed now):"; ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" || true
    kill -KILL $left 2>/dev/null || true
    status=1
  fi
  rm -rf "$clone"
  exit "$status"
}
trap cleanup EXIT
(cd "$source_dir" && cp -R CMakeLists.txt CMakePresets.json src scripts deploy examples bench fuzz "$clone"/)

# Below the system's range of ephemeral ports (from 32768), which the other
# web tests' many client connections take from while this one runs.
port=
for candidate in $(shuf -i 20000-32000 -n 20); do
  if ! port_answers 127.0.0.1 "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port found"; exit 1; }

"$clone/scripts/demo" --port "$port" >"$clone/first.out" 2>&1 &
first=$!
for _ in $(seq 600); do
  port_answers 127.0.0.1 "$port" && break
  kill -0 "$first" 2>/dev/null || { cat "$clone/first.out"; echo "the first demo did not start"; exit 1; }
  sleep 0.1
done

# A page over HTTP/1.0: the server closes the connection after the reply,
# which must come within 30 s.
page() { (exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /cgi-bin/gallery.cgi?control=gallery.ctl&base=%s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
  timeout 30 cat <&3 || echo "no whole reply to base=$1 within 30 s" >&2); }
log=$clone/build/demo/gallery/access.log
for base in 0 1 2; do page "$base" | grep -q '^HTTP/1.[01] 200' || { echo "the first demo does not serve"; exit 1; }; done
before=$(wc -l <"$log")
[ "$before" -eq 3 ] || { echo "expected 3 log lines, found $before"; exit 1; }

# Each refusal comes at once; a demo still running after 300 s is stopped.
status=0
timeout 300 "$clone/scripts/demo" --port "$port" >"$clone/second.out" 2>&1 || status=$?
[ "$status" -ne 124 ] || { cat "$clone/second.out"; echo "the second demo did not end within 300 s"; exit 1; }
[ "$status" -eq 1 ] || { cat "$clone/second.out"; echo "the second demo exited with $status, not 1"; exit 1; }
grep -q "Port $port is already in use on 127.0.0.1; choose another with --port N." "$clone/second.out" || {
  cat "$clone/second.out"; echo "the second demo did not say the port is taken"; exit 1; }
[ "$(wc -l <"$clone/second.out")" -eq 1 ] || { cat "$clone/second.out"; echo "more than one line"; exit 1; }

# Another port of the same clone would share build/demo/: refused as well.
status=0
timeout 300 "$clone/scripts/demo" --port "$((port + 1))" >"$clone/third.out" 2>&1 || status=$?
[ "$status" -ne 124 ] || { cat "$clone/third.out"; echo "the demo on another port did not end within 300 s"; exit 1; }
[ "$status" -eq 1 ] && grep -q "already serving" "$clone/third.out" || {
  cat "$clone/third.out"; echo "a demo on another port did not leave the running one alone"; exit 1; }

page 3 | grep -q '^HTTP/1.[01] 200' || { echo "the first demo stopped serving"; exit 1; }
after=$(wc -l <"$log")
[ "$after" -eq 4 ] || { echo "the log went from $before lines to $after, not 4"; exit 1; }
echo "the running demo kept serving; its log kept its $before lines"
