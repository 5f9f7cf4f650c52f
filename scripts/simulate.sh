#!/usr/bin/env bash
# ./run --simulate: the program beside a simulated meter, no serial hardware
# needed. It
#   1. makes a demonstration working folder (build/simulate, or
#      $GS_SIMULATE_DIR) with STAND-INS for the device programs: they only
#      show the Settings.SSS they were handed (the real ones are separate
#      products);
#   2. starts the meter simulator on a pseudo-terminal and maps it to Com 1
#      in that folder's ComPorts.txt;
#   3. starts the program in that folder, and ends the simulator after it.
# Then: RS-232 (USB), Com 1, 9600, Establish -> the green line -> Main Menu.
# Com 2 is a line of three Modbus RTU meters at 19200 (addresses 3, 12 and
# 40): Bus... (or `gaugeset bus --port 2`) takes its inventory.
#
# The simulated meter answers Custom ASCII as a panel meter of revision 68 (the
# protocol a fresh Settings.SSS selects); METER_SIM_ARGS passes other options
# to the simulator (build/meter_sim --help), e.g.
#   METER_SIM_ARGS="--protocol modbus-rtu --type 3 --revision 70" ./run --simulate
# (then choose the same protocol on the communications setup screen).
#
#   scripts/simulate.sh [program options...]
#   scripts/simulate.sh --prepare   only steps 1 and 2: prints "folder=DIR" and
#                                   "meter_pid=PID" and "bus_pid=PID"; the caller ends the
#                                   simulators by those PIDs.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${GS_BUILD_DIR:-build}"
demo="${GS_SIMULATE_DIR:-$build/simulate}"
read -r -a meter_args <<< "${METER_SIM_ARGS:---protocol custom-ascii --type 1 --revision 68}"

for f in "$build/gaugeset" "$build/meter_sim" "$build/stand-in-programs/PANELA.exe"; do
  if [ ! -x "$f" ]; then
    echo "simulate: $f is missing; build first (./run builds)." >&2
    exit 1
  fi
done

mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
cp -f "$build"/stand-in-programs/*.exe "$demo"/
cp -f "$build/stand-in-programs/README.txt" "$demo/STAND-INS.txt"

out="$demo/meter_sim.out"
: > "$out"
"$build/meter_sim" "${meter_args[@]}" > "$out" 2> "$demo/meter_sim.log" &
meter_pid=$!

# The simulator prints the path of its pseudo-terminal first (wait up to 5 s).
path=""
for _ in $(seq 1 100); do
  path="$(head -n 1 "$out" 2>/dev/null || true)"
  [ -n "$path" ] && break
  if ! kill -0 "$meter_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$path" ]; then
  echo "simulate: the meter simulator did not start (see $demo/meter_sim.log)." >&2
  kill "$meter_pid" 2>/dev/null || true
  exit 1
fi
# A line of three meters on Com 2.
bus_out="$demo/bus_sim.out"
: > "$bus_out"
"$build/meter_sim" --protocol modbus-rtu --baud 19200 --address 40 \
  --bus-meter address=3,type=2,revision=54,turnaround=7 \
  --bus-meter address=12,type=3,revision=70,turnaround=9 > "$bus_out" 2> "$demo/bus_sim.log" &
bus_pid=$!
bus_path=""
for _ in $(seq 1 100); do
  bus_path="$(head -n 1 "$bus_out" 2>/dev/null || true)"
  [ -n "$bus_path" ] && break
  if ! kill -0 "$bus_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
{
  printf '# Made by scripts/simulate.sh: Com 1 is the simulated meter'
  if [ -n "$bus_path" ]; then printf ', Com 2 a line of three meters'; fi
  printf '.\nCOM1=%s\n' "$path"
  if [ -n "$bus_path" ]; then printf 'COM2=%s\n' "$bus_path"; fi
} > "$demo/ComPorts.txt"

if [ "${1:-}" = "--prepare" ]; then
  echo "folder=$demo"
  echo "meter_pid=$meter_pid"
  echo "bus_pid=$bus_pid"
  exit 0
fi

# A few simulated Ethernet nodes on loopback (127.77.0.1 to .3), with a panel
# meter, a weight meter and a weight transmitter behind the first; the working
# folder's Gaugeset.ini points node discovery and the resolution server at
# them. Then: Ethernet on the communications setup screen.
node_pid=""
if [ -x "$build/tools/node_sim/gs_node_sim" ]; then
  if ! grep -qs '^\[network\]' "$demo/Gaugeset.ini"; then
    printf '\n[network]\nbroadcast=127.77.255.255\nresolutionServer=127.77.250.1:63180\n' >> "$demo/Gaugeset.ini"
  fi
  "$build/tools/node_sim/gs_node_sim" --nodes 3 --subnet 77 --broadcast 127.77.255.255 \
    --resolver 127.77.250.1:63180 --tcp-port 5020 --name "Demo node" \
    --meter 1:1:5:0:1:68 --meter 3:1:5:0:2:7 --meter 5:1:5:0:6:3 > "$demo/node_sim.log" 2>&1 &
  node_pid=$!
fi

trap 'kill "$meter_pid" "$bus_pid" 2>/dev/null || true; if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null || true; fi' EXIT
echo "Simulated meter on $path (Com 1); working folder $demo" >&2
if [ -n "$bus_path" ]; then echo "A line of three meters on $bus_path (Com 2): addresses 3, 12, 40" >&2; fi
if [ -n "$node_pid" ]; then echo "Simulated nodes on 127.77.0.1-3 (Ethernet)" >&2; fi
echo "Device programs there are stand-ins that only show what they were handed." >&2
"$build/gaugeset" --folder "$demo" "$@"
