#!/usr/bin/env bash
# Two measurements of `gaugeset scan` at its bounds, printing figures:
#  1. 500 mapped ports (pseudo-terminals whose far end stays silent, one with
#     the meter simulator behind it) under `ulimit -n 1024`: the wall time,
#     the exit status (0: the meter found) and the lock files left behind
#     (target: 0, every port reported);
#  2. peak RSS of `scan --trace` on eight lines that stream without pause
#     (meter_sim --fault continuous), the trace read by a slow reader
#     (target: under 150 MB).
#
#   bench/findmeter/scan_limits.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
gaugeset=$build/gaugeset
meter_sim=$build/meter_sim
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

started=0
start_meter() {  # ARGS... -> the device in $device (run in this shell: its pid is kept)
    started=$((started + 1))
    local out=$work/sim.$started
    "$meter_sim" "$@" >"$out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [[ -s $out ]] && break; sleep 0.05; done
    device=$(head -n1 "$out")
}

# 1. 500 ports: 499 silent pseudo-terminals held by one helper, one meter.
mkdir -p "$work/many"
python3 - "$work/many/ptys" <<'PY' &
import os, sys, time, signal
masters = []
names = []
for _ in range(499):
    m, s = os.openpty()
    names.append(os.ttyname(s))
    os.close(s)
    masters.append(m)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("\n".join(names) + "\n")
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
end = time.time() + 600
while time.time() < end:  # drain what the probes write, bounded in time
    for m in masters:
        try:
            os.set_blocking(m, False)
            os.read(m, 4096)
        except OSError:
            pass
    time.sleep(0.2)
PY
pids+=($!)
for _ in $(seq 200); do [[ -f $work/many/ptys ]] && break; sleep 0.05; done
start_meter --protocol modbus-rtu --baud 9600
meter=$device
{
    n=1
    while read -r dev; do echo "COM$n=$dev"; n=$((n + 1)); done <"$work/many/ptys"
    echo "COM500=$meter"
} >"$work/many/ComPorts.txt"
before=$(ls /run/lock 2>/dev/null | grep -c '^LCK' || true)
start=$(date +%s.%N)
set +e
(ulimit -n 1024 && "$gaugeset" scan --folder "$work/many" --protocols modbus-rtu --rates 9600 --parities none \
    >"$work/many/out" 2>"$work/many/err")
status=$?
set -e
end=$(date +%s.%N)
after=$(ls /run/lock 2>/dev/null | grep -c '^LCK' || true)
reported=$(grep -cE '^COM[0-9]+: ' "$work/many/err" || true)
reported=$((reported + $(grep -c . "$work/many/out")))
found=$(cat "$work/many/out")
printf '500 ports, ulimit -n 1024: %.1f s, exit status %d, %d ports reported, found: %s, lock files left: %d\n' \
    "$(echo "$end - $start" | bc)" "$status" "$reported" "$found" "$((after - before))"
grep -m1 'open-file limit' "$work/many/err" || true
grep -m3 -i 'too many\|gwakeup' "$work/many/err" || true

# 2. Eight streaming lines, scan --trace read slowly.
mkdir -p "$work/stream"
: >"$work/stream/ComPorts.txt"
for n in 1 2 3 4 5 6 7 8; do
    start_meter --fault continuous
    echo "COM$n=$device" >>"$work/stream/ComPorts.txt"
done
# A slow reader: a pause, then 64 KB a second until the end of the trace.
slow_reader() {
    sleep 5
    while :; do
        n=$(head -c 65536 | wc -c)
        echo $n >>"$work/stream/read"
        [[ $n -eq 0 ]] && break
        sleep 1
    done
}
measure() {  # NAME READER
    set +e
    if [[ $2 == slow ]]; then
        /usr/bin/time -v -o "$work/stream/time" "$gaugeset" scan --folder "$work/stream" --trace 2>&1 >/dev/null |
            slow_reader
    else
        /usr/bin/time -v -o "$work/stream/time" "$gaugeset" scan --folder "$work/stream" --trace \
            2>"$work/stream/trace" >/dev/null
    fi
    status=$(awk '/Exit status/ {print $3}' "$work/stream/time")
    set -e
    rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/stream/time")
    wall=$(awk -F': ' '/Elapsed/ {print $2}' "$work/stream/time")
    printf 'scan --trace, 8 streaming ports, %s: peak RSS %.1f MB, wall %s, exit status %s%s\n' "$1" \
        "$(echo "$rss / 1024" | bc -l)" "$wall" "$status" "${3:-}"
}
measure "trace to a file" fast
trace_bytes=$(wc -c <"$work/stream/trace")
longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n }' "$work/stream/trace")
echo "  trace: $trace_bytes bytes, longest line $longest characters"
measure "slow reader (64 KB/s after 5 s)" slow
