#!/usr/bin/env bash
# Makes the bundle icons from ui/logo.png (512x512 RGBA):
#   32x32.png, 128x128.png, 128x128@2x.png (256x256), all 8-bit RGBA;
#   icon.ico with six square 32-bit images, 16, 24, 32, 48, 64 and 256 px.
# Every image of icon.ico is stored uncompressed (a BMP/DIB with its AND mask):
# ImageMagick would store the 256 px one as PNG, which wine cannot load as an
# icon resource. Uses Debian's ImageMagick by its full path (a `convert`
# elsewhere on PATH may be something else). Dates and other run-to-run
# metadata are left out, so the same logo always gives the same bytes.
set -euo pipefail
cd "$(dirname "$0")"

convert=/usr/bin/convert
logo=../ui/logo.png
png_options=(-strip -define png:exclude-chunks=date,time -define png:compression-level=9)

# One resize per size, straight from the logo, always with an alpha channel.
resized() { "$convert" "$logo" -alpha set -resize "$1x$1" "${@:2}"; }

resized 32 "${png_options[@]}" PNG32:32x32.png
resized 128 "${png_options[@]}" PNG32:128x128.png
resized 256 "${png_options[@]}" PNG32:128x128@2x.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=()
for size in 16 24 32 48 64 256; do
  resized "$size" "${png_options[@]}" "PNG32:$work/$size.png"
  images+=("$work/$size.png")
done
# -compress None keeps every image, the 256 px one included, a DIB.
"$convert" "${images[@]}" -compress None ICO:"$work/icon.ico"
mv "$work/icon.ico" icon.ico
