#!/usr/bin/env bash
# Figures for `gallery make` against the same work done by vipsthumbnail and
# by ImageMagick's convert, each run as N parallel processes (N = cores), on
# generated 12-megapixel JPEGs. Prints wall times, ratios and peak memory;
# asserts nothing.
#   bench/make_bench.sh GALLERY WORKDIR [PHOTOS] [JOBS]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib-bench.sh"

gallery=$1
work=$2
count=${3:-60}
jobs=${4:-$(nproc)}
photos=$work/photos

make_photos "$photos" "$count" "$jobs"
megabytes=$(du -sm "$photos" | cut -f1)
echo "Photos: $count JPEGs of 4000 x 3000 ($megabytes MB); $jobs parallel processes or workers"

# The floor: two vipsthumbnail runs per photo, the same sizes, quality,
# progressive encoding and stripping.
vips_out=$work/vipsthumbnail
rm -rf "$vips_out"; mkdir -p "$vips_out/photos" "$vips_out/thumbs"
vips_run() {
  find "$photos" -name '*.jpg' -print0 | xargs -0 -P "$jobs" -I{} sh -c '
    vipsthumbnail "$1" -s 1600 -o "$2/photos/%s.jpg[Q=80,interlace,strip]" &&
    vipsthumbnail "$1" -s 400 -o "$2/thumbs/%s.jpg[Q=80,interlace,strip]"' _ {} "$vips_out"
}
timed vips_run; vips_time=$took

magick_out=$work/convert
rm -rf "$magick_out"; mkdir -p "$magick_out/photos" "$magick_out/thumbs"
magick_run() {
  find "$photos" -name '*.jpg' -print0 | xargs -0 -P "$jobs" -I{} sh -c '
    name=$(basename "$1")
    /usr/bin/convert "$1" -auto-orient -resize 1600x1600\> -colorspace sRGB -strip -interlace JPEG -quality 80 "$2/photos/$name" &&
    /usr/bin/convert "$1" -auto-orient -resize 400x400\> -colorspace sRGB -strip -interlace JPEG -quality 80 "$2/thumbs/$name"' _ {} "$magick_out"
}
timed magick_run; magick_time=$took

make_out=$work/gallery
rm -rf "$make_out"
memory_log=$work/make-memory.txt
timed /usr/bin/time -f %M -o "$memory_log" "$gallery" make "$photos" --out "$make_out" --jobs "$jobs"
make_time=$took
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
