#!/usr/bin/env bash
# The benchmarks stop what they started and nothing else (scripts/lib-bench.sh):
# stop_groups ends each started group with everything in it, kills and names
# what outlives SIGTERM past the bound, leaves every other process alone and
# forgets the groups it stopped; adopt_groups takes every id of a pid file,
# the last one too when no newline ends it, as spawn-fcgi writes them.
#   lib_bench_test.sh LIB_BENCH_SH
set -uo pipefail
. "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/lib-bench-XXXXXX")
# Every group and process the test starts, for its own cleanup, which must
# not rely on the list under test.
groups=()
others=()
cleanup() {
  { for id in "${groups[@]}"; do kill -KILL -- "-$id"; done
    for id in "${others[@]}"; do kill -KILL "$id"; done; } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
cases=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# alive PID: the process is there and has not ended.
alive() { [ -n "$(ps -o stat= -p "$1" 2>/dev/null | grep -v '^Z')" ]; }
# members PGID: how many live processes the group holds.
members() { ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/' | wc -l; }
# wait_members PGID N: until the group holds N live processes, at most 5 s.
wait_members() {
  local deadline=$((SECONDS + 5))
  until [ "$(members "$1")" -eq "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "group $1 did not reach $2 processes within 5 s" >&2; return 1; }
    sleep 0.05
  done
}

# A leader and its child, both ending on SIGTERM, and a process of this
# test's own that no benchmark started.
cases=$((cases + 1))
sleep 300 & others+=($!); bystander=$!
start_group sh -c 'sleep 300 & wait'
group=$started; groups+=("$started")
if wait_members "$group" 2; then
  if ! stop_groups 2>"$work/err"; then fail "a group that ends on SIGTERM: status 1: $(<"$work/err")"; fi
  [ "$(members "$group")" -eq 0 ] || fail "a group that ends on SIGTERM: $(members "$group") of its processes left"
  [ ${#started_groups[@]} -eq 0 ] || fail "a stopped group is still listed: ${started_groups[*]}"
  alive "$bystander" || fail "a process no benchmark started was stopped"
else
  fail "a group that ends on SIGTERM: never started"
fi

# A leader that ends on SIGTERM and a child that outlives it, as a worker
# may outlive its server: killed once the bound has passed, named, and the
# status says so; a second group, not named, is left running and listed.
cases=$((cases + 1))
start_group sh -c 'trap "" TERM; sleep 300 & trap - TERM; wait'
stubborn=$started; groups+=("$started")
start_group sleep 300
kept=$started; groups+=("$started")
if wait_members "$stubborn" 2; then
  begun=$SECONDS
  if BENCH_STOP_SECONDS=1 stop_groups "$stubborn" 2>"$work/err"; then
    fail "a process that outlives SIGTERM: status 0"
  fi
  [ $((SECONDS - begun)) -le 8 ] || fail "a process that outlives SIGTERM: stopping took $((SECONDS - begun)) s"
  grep -q 'sleep 300' "$work/err" || fail "a process that outlives SIGTERM is not named: $(<"$work/err")"
  [ "$(members "$stubborn")" -eq 0 ] || fail "a process that outlives SIGTERM is still running"
  alive "$kept" || fail "a started group that was not named was stopped"
  [ "${started_groups[*]}" = "$kept" ] || fail "the groups listed are \"${started_groups[*]}\", not \"$kept\""
else
  fail "a group that ignores SIGTERM: never started"
fi
stop_groups "$kept" || fail "a lone sleep did not end on SIGTERM"

# A pid file as spawn-fcgi writes it (each in a session of its own, no
# newline after the last id) and one with every line ended: all adopted and
# all stopped.
for ending in 'no newline at the end' 'a newline at the end'; do
  cases=$((cases + 1))
  ids=()
  for _ in 1 2 3; do setsid sleep 300 & ids+=($!); groups+=($!); done
  # Stopped only once each leads its group, as spawn-fcgi's workers do by
  # the time it returns; a signal before that would reach this shell's
  # handler in the child instead.
  for id in "${ids[@]}"; do wait_members "$id" 1 || fail "$ending: $id made no group of its own"; done
  if [ "$ending" = 'a newline at the end' ]; then printf '%s\n' "${ids[@]}"; else printf '%s\n%s\n%s' "${ids[@]}"; fi >"$work/pids"
  adopt_groups "$work/pids"
  [ "${started_groups[*]}" = "${ids[*]}" ] || fail "$ending: adopted \"${started_groups[*]}\" of \"${ids[*]}\""
  stop_groups 2>"$work/err" || fail "$ending: status 1: $(<"$work/err")"
  for id in "${ids[@]}"; do alive "$id" && fail "$ending: $id is still running"; done
done

kill "$bystander" 2>/dev/null
echo "$cases cases, $failures failures"
[ "$failures" -eq 0 ]
