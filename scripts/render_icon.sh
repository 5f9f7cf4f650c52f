#!/usr/bin/env bash
# Renders the program's icon (data/icons/gaugeset.svg) to the PNG sizes that
# are installed beside it (data/icons/NxN.png). Run after changing the SVG and
# commit the PNGs; needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for n in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$n" -h "$n" gaugeset.svg -o "${n}x${n}.png"
done
