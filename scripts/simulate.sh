#!/usr/bin/env bash
# Starts the program beside simulated devices: one meter on a pseudo-terminal
# (build/meter_sim), mapped to COM1 in build/ComPorts.txt. A ComPorts.txt that
# this script did not write is left alone. METER_SIM_ARGS passes options to
# the simulator, for example "--protocol custom-ascii --type 2".
set -euo pipefail
cd "$(dirname "$0")/.."

sim_out=$(mktemp)
# shellcheck disable=SC2086
./build/meter_sim ${METER_SIM_ARGS:-} >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do
  [ -s "$sim_out" ] && break
  sleep 0.1
done
device=$(head -1 "$sim_out")
if [ -z "$device" ]; then
  echo "The meter simulator did not start." >&2
  exit 1
fi

map=build/ComPorts.txt
marker="# written by scripts/simulate.sh"
if [ ! -e "$map" ] || [ "$(head -1 "$map")" = "$marker" ]; then
  printf '%s\nCOM1=%s\n' "$marker" "$device" >"$map"
  echo "Simulated meter on $device as COM1." >&2
else
  echo "Simulated meter on $device; $map is your own, add COM<n>=$device to it." >&2
fi
./build/gaugeset "$@"
