# Shell helpers of the benchmarks (scripts/bench, bench-fastcgi, bench-make,
# bench-video and bench/make_bench.sh): wall times, the generated photos,
# free ports, and the servers a benchmark starts, each in a process group of
# its own so that stopping it stops what it started and nothing else.

now() { date +%s.%N; }

# elapsed START: the seconds since START (a value of now), to the hundredth.
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# timed COMMAND...: runs COMMAND and leaves its wall seconds in $took.
timed() {
  local start; start=$(now)
  "$@"
  took=$(elapsed "$start")
}

# faster BEST SECONDS: the smaller of the two; BEST is empty before the first
# run. The faster of runs taken in turns is kept, as a shared machine's noise
# only ever adds time.
faster() { awk -v a="${1:-$2}" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; }

# make_photos DIR COUNT JOBS: COUNT JPEGs of 4000 x 3000 in DIR, JOBS made at
# once, unless DIR holds COUNT already (they are kept for the next run). Each
# has detail at every scale, so that it compresses like a photo and not like
# flat colour: blurred noise, tinted differently each.
make_photos() {
  local dir=$1 count=$2 jobs=$3 base
  [ "$(find "$dir" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$count" ] || return 0
  rm -rf "$dir"; mkdir -p "$dir"
  echo "Generating $count 12-megapixel JPEGs in $dir ..."
  base=$(mktemp -d "${dir%/}.base-XXXXXX")
  vips gaussnoise "$base/noise.v" 4000 3000 --sigma 60 --mean 128
  vips gaussblur "$base/noise.v" "$base/soft.v" 3
  vips bandjoin "$base/soft.v $base/noise.v $base/soft.v" "$base/base.v"
  seq 1 "$count" | xargs -P "$jobs" -I{} sh -c \
    'vips linear "$1/base.v" "$2/photo-$(printf %03d "$3").jpg[Q=90]" "1 0.9 1.1" "$3 0 -$3"' _ "$base" "$dir" {}
  rm -rf "$base"
}

# free_port: a port on 127.0.0.1 that nothing answers on, below the system's
# range of ephemeral ports, which wrk's many connections would otherwise
# share with the servers.
free_port() {
  local p
  for p in $(shuf -i 20000-32000 -n 50); do port_answers 127.0.0.1 "$p" || { echo "$p"; return 0; }; done
  echo "free_port: no free port found in 50 tries" >&2
  return 1
}

# The process groups this benchmark started, by their leaders' ids.
started_groups=()

# start_group COMMAND...: runs COMMAND in the background as the leader of a
# process group of its own (its id is the group's), which holds whatever it
# starts in turn unless that leaves the group; leaves the id in $started.
# Returns once the group is there: until then the child is this shell's,
# whose handler of SIGTERM (set for the EXIT trap) would take a signal sent
# now and let the command run on.
start_group() {
  local deadline=$((SECONDS + 5)) group
  setsid "$@" &
  started=$!
  started_groups+=("$started")
  while group=$(ps -o pgid= -p "$started") && [ "${group// /}" != "$started" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "start_group: $1 made no group of its own within 5 s" >&2; return 1; }
    sleep 0.01
  done
}

# adopt_groups PIDFILE: the processes whose ids PIDFILE lists one a line,
# each leading a group that another program started (spawn-fcgi's workers,
# each in a session of its own), to be stopped with the others. spawn-fcgi
# ends the last id without a newline.
adopt_groups() {
  local id
  while read -r id || [ -n "$id" ]; do started_groups+=("$id"); done <"$1"
}

# The live processes of the groups named, or led by one of them, as "pid
# command" lines; a process that has ended but is not yet collected is not
# live.
live_in_groups() {
  ps -e -o pid=,pgid=,stat=,args= | awk -v ids=" $* " '
    $3 !~ /^Z/ && (index(ids, " " $1 " ") || index(ids, " " $2 " ")) { $2 = ""; $3 = ""; print }'
}

# stop_groups [ID...]: SIGTERM to each group (all started groups when none
# is named), then waits until none of their processes is left, at most
# $BENCH_STOP_SECONDS (15 s: a worker finishes the request in hand first,
# which may wait out the program's five seconds of retries). What is left
# then is killed and named, and the status is 1. A group stopped is
# forgotten, so that its id, free to be taken again, is never signalled again.
stop_groups() {
  local ids=("$@") id deadline left kept=() within=${BENCH_STOP_SECONDS:-15}
  [ $# -gt 0 ] || ids=("${started_groups[@]}")
  [ ${#ids[@]} -gt 0 ] || return 0
  for id in "${started_groups[@]}"; do
    case " ${ids[*]} " in *" $id "*) ;; *) kept+=("$id") ;; esac
  done
  started_groups=("${kept[@]}")
  for id in "${ids[@]}"; do kill -TERM -- "-$id" 2>/dev/null || kill -TERM "$id" 2>/dev/null || true; done
  deadline=$((SECONDS + within))
  while left=$(live_in_groups "${ids[@]}"); [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  [ -n "$left" ] || return 0
  echo "still running $within s after SIGTERM, killed now:" >&2
  sed 's/^/  /' <<<"$left" >&2
  for id in "${ids[@]}"; do kill -KILL -- "-$id" 2>/dev/null || kill -KILL "$id" 2>/dev/null || true; done
  deadline=$((SECONDS + 5))
  while left=$(live_in_groups "${ids[@]}"); [ -n "$left" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  [ -z "$left" ] || { echo "and still running 5 s after SIGKILL:" >&2; sed 's/^/  /' <<<"$left" >&2; }
  return 1
}

# wait_for_port WHAT PORT [PID]: waits until something answers on PORT of
# 127.0.0.1, at most 10 s, and fails naming WHAT; sooner when the process PID
# has ended.
wait_for_port() {
  local what=$1 port=$2 pid=${3:-} deadline=$((SECONDS + 10))
  until port_answers 127.0.0.1 "$port"; do
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      echo "$what ended before it answered on port $port" >&2; return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "$what did not answer on port $port within 10 s" >&2; return 1
    fi
    sleep 0.05
  done
}

# first_reply WHAT PORT PATH: the status line of one GET of PATH on PORT of
# 127.0.0.1, printed as WHAT's first reply; fails unless it is 200, as
# figures of error pages would say nothing. Read with a bound of 10 s.
first_reply() {
  local what=$1 port=$2 path=$3 status
  exec 3<>"/dev/tcp/127.0.0.1/$port" || { echo "  $what: no connection to port $port" >&2; return 1; }
  printf 'GET %s HTTP/1.0\r\n\r\n' "$path" >&3
  IFS= read -r -t 10 status <&3 || status="(no reply within 10 s)"
  exec 3<&-
  status=${status%$'\r'}
  echo "  $what: first reply \"$status\"" >&2
  case $status in "HTTP/1."[01]" 200 "*) return 0 ;; *) return 1 ;; esac
}

