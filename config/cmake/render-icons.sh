#!/bin/sh
# Regenerates the program icons from the drawing in config/program_icon.h:
#   render-icons.sh <ov_render_icon> <resources/icons folder>
# Run through the ov_render_icons build target. Needs ImageMagick (convert).
# The first image of icon.ico is the 16 x 16 one, the default window icon.
set -eu
render="$1"
out="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

png() {  # png <size> <file>
  "$render" "$1" "$work/$1.rgba"
  convert -size "$1x$1" -depth 8 "rgba:$work/$1.rgba" -strip \
    -define png:exclude-chunks=date,time "$2"
}

for size in 16 24 32 48 64 128 256 512; do
  png "$size" "$work/$size.png"
done
mkdir -p "$out"
for size in 16 24 32 48 64 128; do
  cp "$work/$size.png" "$out/${size}x$size.png"
done
cp "$work/256.png" "$out/128x128@2x.png"
cp "$work/512.png" "$out/icon.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" \
  "$work/256.png" "$out/icon.ico"
