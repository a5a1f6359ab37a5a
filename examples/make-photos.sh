#!/usr/bin/env bash
# Regenerates the example gallery's pictures with ImageMagick: twelve colour
# studies, each as a 1024x768 photo, a 640x480 copy for download and a 200x150
# thumbnail. The results are committed, so only someone who changes the
# pictures needs ImageMagick (Debian package imagemagick) and this script.
set -euo pipefail
cd "$(dirname "$0")/gallery"

convert=/usr/bin/convert   # the real ImageMagick, not a wrapper earlier on PATH
[ -x "$convert" ] || { echo "needs ImageMagick: apt-get install imagemagick" >&2; exit 1; }
font=DejaVu-Sans-Bold

mkdir -p photos/small thumbs

# caption NAME TITLE: writes the caption onto work.miff and derives the three sizes.
caption() {
  local name=$1 title=$2
  "$convert" work.miff -resize '1024x768!' \
    -gravity SouthWest -font "$font" -pointsize 34 \
    -fill '#0008' -annotate +30+26 "$title" \
    -fill white -annotate +32+28 "$title" \
    -strip -interlace JPEG -sampling-factor 4:2:0 -quality 78 "photos/$name.jpg"
  "$convert" "photos/$name.jpg" -resize 640x480 -strip -quality 80 "photos/small/$name.jpg"
  "$convert" "photos/$name.jpg" -resize 200x150 -strip -quality 82 "thumbs/$name.jpg"
  rm -f work.miff
}

S=1024x768

"$convert" -seed 11 -size $S plasma:firebrick-gold -blur 0x3 work.miff
caption 01 "Ember plasma"

"$convert" -size $S gradient:'#ffb36b'-'#1d3b6e' \
  -fill '#fff3c4' -draw 'circle 700,430 700,370' \
  -fill '#10223f' -draw 'rectangle 0,470 1024,768' \
  -fill '#ffd9a0' -draw 'rectangle 640,480 760,486' -draw 'rectangle 670,500 730,505' \
  -blur 0x1.5 work.miff
caption 02 "Harbour at dawn"

"$convert" -seed 3 -size $S xc:black +noise Random -channel G -separate +channel \
  -threshold 99.85% -morphology Dilate Disk:1 -blur 0x0.8 \
  \( -size $S gradient:'#0b1a4a'-'#000008' \) -compose Screen -composite work.miff
caption "03 night sky" "Night sky"

"$convert" -size 512x384 pattern:checkerboard -scale 800% -auto-level \
  +level-colors '#7a2e1f','#f2e6c9' \
  -background '#87b5e0' -mattecolor '#87b5e0' -virtual-pixel background -define distort:viewport=$S+0+0 \
  -distort Perspective '0,0 250,260  2047,0 774,260  0,1535 -300,768  2047,1535 1324,768' \
  +repage -blur 0x0.8 work.miff
caption 04 "Tiled floor"

"$convert" -size $S xc: -fx '0.5+0.5*sin(hypot(i-512,j-384)/11)' \
  +level-colors '#06304f','#7fd3e6' work.miff
caption 05 "Ripples"

"$convert" -seed 27 -size $S plasma:'#2f5d1e'-'#a4b84a' -blur 0x4 work.miff
caption 06 "Moss"

"$convert" -size $S radial-gradient:'#fff0fb'-'#4b136b' work.miff
caption 07 "Radial bloom"

"$convert" -size 768x1024 gradient: -rotate 90 -function Sinusoid 9,90 \
  +level-colors '#143642','#ec9a29' work.miff
caption 08 "Stripes"

"$convert" -size $S gradient:'#f7c59f'-'#a23b72' \
  -fill '#5b2a54' -draw 'polygon 0,520 180,420 390,500 600,380 820,470 1024,400 1024,768 0,768' \
  -fill '#2e1a3b' -draw 'polygon 0,640 240,560 470,630 700,540 1024,620 1024,768 0,768' \
  -blur 0x1 work.miff
caption 09 "Sunset hills"

"$convert" -seed 5 -size $S plasma:'#d8f3ff'-'#2f7fb0' -blur 0x5 -modulate 105,70 work.miff
caption 10 "Ice"

"$convert" -size 256x192 pattern:hexagons -scale 400% \
  +level-colors '#ffd23f','#3bceac' -blur 0x0.7 work.miff
caption 11 "Honeycomb"

"$convert" -size $S xc: -sparse-color Barycentric \
  '0,0 #ff006e  1023,0 #ffbe0b  0,767 #3a86ff  1023,767 #8338ec' work.miff
caption 12 "Four corners"

ls -l photos photos/small thumbs
