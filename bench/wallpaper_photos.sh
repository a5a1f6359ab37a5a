# shellcheck shell=bash
# Photos for the make benchmarks, cut from the photographs and paintings of
# Debian's plasma-workspace-wallpapers, so that they compress and decode as
# photos do. Sourced by scripts/bench-make and bench/make_bench.sh, after
# scripts/lib-setup.sh (ensure_packages).

wallpaper_dir=/usr/share/wallpapers

ensure_wallpapers() {
  ensure_packages bench vips:libvips-tools "$wallpaper_dir/Altai:plasma-workspace-wallpapers"
}

# The wallpapers' pictures as "WIDTH HEIGHT FILE" lines, largest first, each
# once (the dark variants are other pictures).
wallpaper_sources() {
  local file
  find "$wallpaper_dir" -path '*/contents/images*/*' \( -name '*.jpg' -o -name '*.png' \) | sort |
    while read -r file; do
      echo "$(vipsheader -f width "$file" 2>/dev/null) $(vipsheader -f height "$file" 2>/dev/null) $file"
    done | sort -k1,1nr -k3
}

# photos_ready DIR COUNT STAMP: whether DIR holds COUNT photos made as STAMP
# says (the generator and its arguments), so that a run reuses them.
photos_ready() {
  [ -f "$1/.made" ] && [ "$(cat "$1/.made")" = "$3" ] &&
    [ "$(find -H "$1" -name '*.jpg' | wc -l)" -eq "$2" ]
}

# make_album_photos DIR COUNT ALBUMS JOBS: COUNT JPEGs of 1600 x 1200 in
# ALBUMS folders of DIR (album-001/photo-00001.jpg, ...), each a different
# window of a landscape wallpaper scaled to 2400 x 1800, at quality 90;
# JOBS made at once. Kept for the next run.
make_album_photos() {
  local dir=$1 count=$2 albums=$3 jobs=$4 base sources stamp
  stamp="album-photos v1 $count $albums"
  photos_ready "$dir" "$count" "$stamp" && return 0
  rm -rf "$dir"; mkdir -p "$dir"
  echo "Generating $count photos of 1600 x 1200 in $albums albums in $dir ..."
  base=$(mktemp -d "${dir%/}.base-XXXXXX")
  sources=0
  while read -r width height file; do
    [ "$width" -gt "$height" ] || continue
    vips thumbnail "$file" "$base/$sources.v" 2400 --height 1800 --size both --crop centre 2>/dev/null
    sources=$((sources + 1))
  done < <(wallpaper_sources)
  # shellcheck disable=SC2016 # expanded by the inner shell
  seq 0 $((count - 1)) | xargs -P "$jobs" -n 64 sh -c '
    base=$1 dir=$2 sources=$3 albums=$4 count=$5; shift 5
    for i in "$@"; do
      album=$(printf "%s/album-%03d" "$dir" $((i % albums + 1)))
      mkdir -p "$album"
      vips extract_area "$base/$((i % sources)).v" "$(printf "%s/photo-%05d.jpg" "$album" $((i + 1)))[Q=90]" \
        $((i / sources * 37 % 801)) $((i / sources * 53 % 601)) 1600 1200 || exit 255
    done' _ "$base" "$dir" "$sources" "$albums" "$count"
  rm -rf "$base"
  echo "$stamp" >"$dir/.made"
}

# make_real_photos DIR COUNT JOBS: COUNT JPEGs at the wallpapers' own sizes
# (720 x 1440 up to 5120 x 2880, landscape and portrait), each a crop of 75
# to 100 % of one of them, at quality 92, all in DIR; JOBS at once.
make_real_photos() {
  local dir=$1 count=$2 jobs=$3 list stamp
  stamp="real-photos v1 $count"
  photos_ready "$dir" "$count" "$stamp" && return 0
  rm -rf "$dir"; mkdir -p "$dir"
  echo "Generating $count photos at the wallpapers' sizes in $dir ..."
  list=$(mktemp)
  wallpaper_sources >"$list"
  # shellcheck disable=SC2016 # expanded by the inner shell
  seq 0 $((count - 1)) | xargs -P "$jobs" -n 8 sh -c '
    list=$1 dir=$2; shift 2
    sources=$(wc -l <"$list")
    for i in "$@"; do
      set -- $(sed -n "$((i % sources + 1))p" "$list")
      share=$((75 + i * 7 % 26))
      w=$(($1 * share / 100)) h=$(($2 * share / 100))
      vips extract_area "$3" "$(printf "%s/photo-%03d.jpg" "$dir" $((i + 1)))[Q=92]" \
        $((($1 - w) * (i % 5) / 4)) $((($2 - h) * (i % 3) / 2)) "$w" "$h" 2>/dev/null || exit 255
    done' _ "$list" "$dir"
  rm -f "$list"
  echo "$stamp" >"$dir/.made"
}
