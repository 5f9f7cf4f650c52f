#!/usr/bin/env bash
# Renders the shell's screens in their main states to docs/pictures/*.png
# (offscreen, no display needed), plus two of them at a device pixel ratio of
# 2 (*@2x.png) to show the screens on a high-density display.
#   scripts/render_screens.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/pictures}"
./scripts/build.sh build Release
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen ./build/tools/screen_pictures/gs_screen_pictures "$out" build
hidpi="$(mktemp -d)"
trap 'rm -rf "$hidpi"' EXIT
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 ./build/tools/screen_pictures/gs_screen_pictures "$hidpi" build >/dev/null
for name in splash-standard comm-first-start; do
  cp "$hidpi/$name.png" "$out/$name@2x.png"
done
# The node setup screen's three tabs and the node password screen, over
# simulated nodes on loopback, and the node list of a PC with two network
# cards (an interface column, a duplicate address flagged) on a simulated
# network.
QT_QPA_PLATFORM=offscreen ./build/tools/node_screen_pictures/gs_node_screen_pictures "$out"
# The Ports window over a demonstration machine built in a temporary folder.
QT_QPA_PLATFORM=offscreen ./build/tools/ports_pictures/gs_ports_pictures "$out"
# The Find Meter window idle, searching, with its results, and with the
# traffic of the try that found a meter, over simulated ports.
QT_QPA_PLATFORM=offscreen ./build/tools/findmeter_pictures/gs_findmeter_pictures "$out"
# The Bus window searching, with its result, and with the traffic of a
# meter, over a simulated line of three meters.
QT_QPA_PLATFORM=offscreen ./build/tools/bus_pictures/gs_bus_pictures "$out"
# The traffic window during a success and after a failure, and the establish
# screen with its diagnosis, against a simulated meter.
QT_QPA_PLATFORM=offscreen ./build/tools/traffic_pictures/gs_traffic_pictures "$out"
