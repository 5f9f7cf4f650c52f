#!/usr/bin/env bash
# Renders the shell's screens in their main states to docs/pictures/*.png
# (offscreen, no display needed).
#   scripts/render_screens.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/pictures}"
./scripts/build.sh build Release
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen ./build/tools/screen_pictures/gs_screen_pictures "$out" build
