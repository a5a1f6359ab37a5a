#!/usr/bin/env bash
# Figures for `gallery make` against the same work done by vipsthumbnail and
# by ImageMagick's convert, each run as N parallel processes (N = cores), on
# generated 12-megapixel JPEGs. Prints wall times, ratios and peak memory;
# asserts nothing.
#   bench/make_bench.sh GALLERY WORKDIR [PHOTOS] [JOBS]
set -euo pipefail

gallery=$1
work=$2
count=${3:-60}
jobs=${4:-$(nproc)}
photos=$work/photos

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# 4000 x 3000 photos with detail at every scale, so that they compress like
# photos and not like flat colour: blurred noise, tinted differently each.
if [ "$(find "$photos" -name '*.jpg' 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$photos"; mkdir -p "$photos"
  echo "Generating $count 12-megapixel JPEGs in $photos ..."
  vips gaussnoise "$work/noise.v" 4000 3000 --sigma 60 --mean 128
  vips gaussblur "$work/noise.v" "$work/soft.v" 3
  vips bandjoin "$work/soft.v $work/noise.v $work/soft.v" "$work/base.v"
  seq 1 "$count" | xargs -P "$jobs" -I{} sh -c \
    'vips linear "$1/base.v" "$2/photo-$(printf %03d "$3").jpg[Q=90]" "1 0.9 1.1" "$3 0 -$3"' _ "$work" "$photos" {}
  rm -f "$work/noise.v" "$work/soft.v" "$work/base.v"
fi
megabytes=$(du -sm "$photos" | cut -f1)
echo "Photos: $count JPEGs of 4000 x 3000 ($megabytes MB); $jobs parallel processes or workers"

timed() {  # timed LABEL COMMAND...: wall seconds into $elapsed
  local start; start=$(now)
  "$@"
  elapsed=$(seconds "$start" "$(now)")
}

# The floor: two vipsthumbnail runs per photo, the same sizes, quality,
# progressive encoding and stripping.
vips_out=$work/vipsthumbnail
rm -rf "$vips_out"; mkdir -p "$vips_out/photos" "$vips_out/thumbs"
vips_run() {
  find "$photos" -name '*.jpg' -print0 | xargs -0 -P "$jobs" -I{} sh -c '
    vipsthumbnail "$1" -s 1600 -o "$2/photos/%s.jpg[Q=80,interlace,strip]" &&
    vipsthumbnail "$1" -s 400 -o "$2/thumbs/%s.jpg[Q=80,interlace,strip]"' _ {} "$vips_out"
}
timed vips_run; vips_time=$elapsed

magick_out=$work/convert
rm -rf "$magick_out"; mkdir -p "$magick_out/photos" "$magick_out/thumbs"
magick_run() {
  find "$photos" -name '*.jpg' -print0 | xargs -0 -P "$jobs" -I{} sh -c '
    name=$(basename "$1")
    /usr/bin/convert "$1" -auto-orient -resize 1600x1600\> -colorspace sRGB -strip -interlace JPEG -quality 80 "$2/photos/$name" &&
    /usr/bin/convert "$1" -auto-orient -resize 400x400\> -colorspace sRGB -strip -interlace JPEG -quality 80 "$2/thumbs/$name"' _ {} "$magick_out"
}
timed magick_run; magick_time=$elapsed

make_out=$work/gallery
rm -rf "$make_out"
memory_log=$work/make-memory.txt
timed /usr/bin/time -f %M -o "$memory_log" "$gallery" make "$photos" --out "$make_out" --jobs "$jobs"
make_time=$elapsed
make_peak_kb=$(tail -1 "$memory_log")

# One worker alone, for the memory a worker needs by itself.
rm -rf "$make_out.one"
/usr/bin/time -f %M -o "$memory_log" "$gallery" make "$photos" --out "$make_out.one" --jobs 1 2>/dev/null
one_peak_kb=$(tail -1 "$memory_log")
rm -rf "$make_out.one"

echo
printf '%-44s %8s s\n' "vipsthumbnail, 2 runs per photo:" "$vips_time"
printf '%-44s %8s s\n' "ImageMagick convert, 2 runs per photo:" "$magick_time"
printf '%-44s %8s s\n' "gallery make (fresh):" "$make_time"
awk -v m="$make_time" -v v="$vips_time" -v c="$magick_time" 'BEGIN {
  printf "%-44s %8.2fx  (target: at most 0.9x)\n", "gallery make / vipsthumbnail wall time:", m / v
  printf "%-44s %8.2fx  (target: at least 2.5x)\n", "convert / gallery make wall time:", c / m
}'
awk -v p="$make_peak_kb" -v j="$jobs" -v o="$one_peak_kb" 'BEGIN {
  printf "%-44s %8.1f MB (%d workers, %.1f MB per worker)\n", "gallery make peak memory:", p / 1024, j, p / 1024 / j
  printf "%-44s %8.1f MB  (target: under 150 MB per worker)\n", "gallery make peak memory with one worker:", o / 1024
}'
