# shellcheck shell=bash disable=SC2154 # $gallery, $work and $jobs come from the caller
# The make benchmarks at the scale of a collection, sourced by
# scripts/bench-make after scripts/lib-setup.sh, scripts/lib-bench.sh and
# bench/wallpaper_photos.sh, with $gallery, $work and $jobs set. Each
# prints its figures; fresh_runs also fails when a run fails.

# run_status STATUS: how a run ended, from its exit status.
run_status() {
  if [ "$1" -eq 0 ]; then echo "completed"
  elif [ "$1" -gt 128 ]; then echo "killed by signal $(kill -l $(($1 - 128)) 2>/dev/null || echo $(($1 - 128)))"
  else echo "failed with status $1"; fi
}

# timed_status COMMAND...: runs COMMAND, its wall seconds in $took and its
# exit status in $status, without stopping the script when it fails.
timed_status() {
  local start; start=$(now)
  status=0
  "$@" || status=$?
  took=$(elapsed "$start")
}

# fresh_runs COUNT RUNS: COUNT photos in 100 albums, made from scratch RUNS
# times in a row; each run's time and how it ended.
fresh_runs() {
  local count=$1 runs=$2 photos=$work/album-photos-$1 out=$work/fresh-out failed=0 run
  make_album_photos "$photos" "$count" 100 "$jobs"
  echo "Fresh builds of $count photos of 1600 x 1200 in 100 albums, $jobs workers, $(nproc) cores:"
  for run in $(seq 1 "$runs"); do
    rm -rf "$out"
    timed_status "$gallery" make "$photos" --out "$out" --jobs "$jobs" 2>"$work/fresh-$run.log"
    printf '  run %d: %8s s  %s\n' "$run" "$took" "$(run_status "$status")"
    [ "$status" -eq 0 ] || { failed=1; tail -3 "$work/fresh-$run.log" | sed 's/^/    /'; }
  done
  rm -rf "$out"
  return "$failed"
}

# find_floor DIR...: the wall seconds of a find that stats every file of
# DIR..., in $took; -H, as a folder given may be a link to where the
# photos are kept.
find_floor() { timed find -H "$@" -printf '%p %s %T@\n' >/dev/null; }

# rerun_bench COUNT: a fresh build of COUNT photos in 100 albums, a run with
# nothing changed and a run with one photo added, each against a find of
# the sources and outputs taken just after it; the added photo's floor is
# also the time to make that one photo's pictures (bench/make_floor). The
# build is kept in build/bench-make for the next run, which then starts
# from it and says so (BENCH_FRESH=1 builds afresh all the same).
rerun_bench() {
  local count=$1 photos=$work/album-photos-$1 out=$work/rerun-out-$1 added floor_out
  make_album_photos "$photos" "$count" 100 "$jobs"
  added=$photos/album-050/photo-added.jpg
  rm -f "$added"
  echo "Reruns of $count photos of 1600 x 1200 in 100 albums, $jobs workers, $(nproc) cores:"
  if [ -f "$out/.bench-built" ] && [ -z "${BENCH_FRESH:-}" ]; then
    printf '  %-36s %8s    %s\n' "fresh build:" "-" "kept from an earlier run ($(cat "$out/.bench-built"))"
  else
    rm -rf "$out"
    timed_status "$gallery" make "$photos" --out "$out" --jobs "$jobs" 2>"$work/rerun-fresh.log"
    printf '  %-36s %8s s  %s\n' "fresh build:" "$took" "$(run_status "$status")"
    [ "$status" -eq 0 ] || return 1
    echo "$took s, $jobs workers" >"$out/.bench-built"
  fi
  timed_status "$gallery" make "$photos" --out "$out" --jobs "$jobs" 2>"$work/rerun-same.log"
  local same=$took same_status=$status
  find_floor "$photos" "$out"; local same_find=$took
  cp "$photos/album-001/photo-00001.jpg" "$added"
  timed_status "$gallery" make "$photos" --out "$out" --jobs "$jobs" 2>"$work/rerun-added.log"
  local one=$took one_status=$status
  find_floor "$photos" "$out"; local one_find=$took
  floor_out=$(mktemp -d "$work/one-photo-XXXXXX")
  timed "$work/make_floor" 1 "$floor_out" "$added"; local photo_time=$took
  rm -rf "$floor_out" "$added"
  printf '  %-36s %8s s  %s\n' "nothing changed:" "$same" "$(run_status "$same_status")"
  printf '  %-36s %8s s\n' "  find of sources and outputs:" "$same_find"
  printf '  %-36s %8s s  %s\n' "one photo added:" "$one" "$(run_status "$one_status")"
  printf '  %-36s %8s s\n' "  find of sources and outputs:" "$one_find"
  printf '  %-36s %8s s\n' "  making that photo (floor):" "$photo_time"
  awk -v s="$same" -v sf="$same_find" -v o="$one" -v of="$one_find" -v p="$photo_time" 'BEGIN {
    printf "  %-36s %8.1fx  (target: at most 2x the find: %s)\n", "nothing changed / find:", s / sf, (s <= 2 * sf ? "met" : "not met")
    printf "  %-36s %8.1fx  (target: at most 2x: %s)\n", "one added / (find + the photo):", o / (of + p), (o <= 2 * (of + p) ? "met" : "not met")
  }'
  # The added photo's outputs go with it, so the build is as it was.
  "$gallery" make "$photos" --out "$out" --jobs "$jobs" --prune 2>/dev/null || true
}

# The cores' seconds of a command, user and system, from /usr/bin/time, in
# $cpu; its wall seconds in $took.
timed_cpu() {
  local log; log=$(mktemp)
  timed /usr/bin/time -f '%U %S' -o "$log" "$@"
  cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$log")
  rm -f "$log"
}

# median A B C: the middle one.
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

# floor_bench COUNT ROUNDS: a fresh flat build of COUNT photos at the
# wallpapers' sizes against bench/make_floor on the same photos, largest
# first, one process per worker; the two take turns, ROUNDS times, and the
# medians are compared. The floor's pictures must be the tool's, byte for
# byte.
floor_bench() {
  local count=$1 rounds=$2 photos=$work/real-photos-$1 order round tool_out=$work/floor-tool floor_out=$work/floor-floor
  local tool_times=() tool_cpus=() floor_times=() floor_cpus=() differ=0 unwritten=0 file folder made
  make_real_photos "$photos" "$count" "$jobs"
  # Largest first, by pixels, worked out before the clock starts.
  order=$(for file in "$photos"/*.jpg; do
    echo "$(($(vipsheader -f width "$file" 2>/dev/null) * $(vipsheader -f height "$file" 2>/dev/null))) $file"
  done | sort -k1,1nr | cut -d' ' -f2)
  echo "A fresh flat build of $count photos ($(du -sm "$photos" | cut -f1) MB, 720 x 1440 to 5120 x 2880), $jobs workers or processes, $(nproc) cores:"
  for round in $(seq 1 "$rounds"); do
    rm -rf "$floor_out"
    # shellcheck disable=SC2086 # one argument a photo
    timed_cpu "$work/make_floor" "$jobs" "$floor_out" $order
    floor_times+=("$took"); floor_cpus+=("$cpu")
    rm -rf "$tool_out"
    timed_cpu "$gallery" make "$photos" --out "$tool_out" --flat --jobs "$jobs" 2>"$work/floor-tool.log"
    tool_times+=("$took"); tool_cpus+=("$cpu")
    printf '  round %d: floor %6s s (%7s s of CPU), gallery make %6s s (%7s s of CPU)\n' \
      "$round" "${floor_times[-1]}" "${floor_cpus[-1]}" "${tool_times[-1]}" "${tool_cpus[-1]}"
  done
  # The tool writes no ~2400 copy of a photo no larger than its web copy;
  # the floor writes every one. Any other picture missing differs.
  for folder in photos photos/~800 photos/~2400 thumbs thumbs/~200; do
    for file in "$floor_out/$folder"/*.jpg; do
      made=$tool_out/$folder/$(basename "$file")
      if [ "$folder" = photos/~2400 ] && [ ! -e "$made" ]; then
        unwritten=$((unwritten + 1))
      elif ! cmp -s "$file" "$made"; then
        differ=$((differ + 1))
      fi
    done
  done
  echo "  pictures that differ from the floor's (cmp of all $((count * 5 - unwritten)) the tool writes): $differ"
  echo "  ~2400 copies the tool leaves out (no larger than the web copy): $unwritten"
  local ft fc tt tc
  ft=$(median "${floor_times[@]}"); fc=$(median "${floor_cpus[@]}")
  tt=$(median "${tool_times[@]}"); tc=$(median "${tool_cpus[@]}")
  printf '  %-36s %8s s  %8s s of CPU\n' "floor (median):" "$ft" "$fc"
  printf '  %-36s %8s s  %8s s of CPU\n' "gallery make (median):" "$tt" "$tc"
  awk -v t="$tt" -v f="$ft" -v tc="$tc" -v fc="$fc" 'BEGIN {
    printf "  %-36s %8.2fx wall, %.2fx CPU  (target: at most 1.05x wall: %s)\n", "gallery make / floor:", t / f, tc / fc, (t <= 1.05 * f ? "met" : "not met")
  }'
  rm -rf "$tool_out" "$floor_out"
}
