#!/usr/bin/env bash
# Draws ui/logo.png, then the bundle icons from it: a dark rounded square carrying a teal ring around a teal
# "play" triangle, 512x512, 8-bit RGBA. Uses Debian's ImageMagick by its full
# path (a `convert` elsewhere on PATH may be something else). Metadata that
# changes from run to run (dates) is left out, so the file is reproducible.
set -euo pipefail
cd "$(dirname "$0")"

/usr/bin/convert -size 512x512 xc:none \
  -fill '#141a22' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill none -stroke '#3fbf98' -strokewidth 40 -draw 'circle 256,256 256,112' \
  -stroke none -fill '#3fbf98' -draw 'polygon 222,184 222,328 342,256' \
  -strip -define png:exclude-chunks=date,time -define png:compression-level=9 \
  PNG32:logo.png

# The bundle icons are made from the logo: keep them in step.
../icons/make-icons.sh
