#!/usr/bin/env bash
# Node discovery on two network interfaces, in a network namespace of the
# test's own: the program's side has two veth interfaces (plant0, office0),
# each with its peer in a namespace of simulated nodes (two nodes behind
# plant0, three behind office0). Nothing leaves the machine: every address
# lives inside the namespaces made here, which go when the test ends.
#
# usage: netns_interfaces.sh GAUGESET NODE_SIM
# Exit 77 (skipped, and says so) where network namespaces are not allowed.
set -u
if [ "${1:-}" != "--inside" ]; then
  how=(-rn)
  [ "$(id -u)" -eq 0 ] && how=(-n)
  if ! unshare "${how[@]}" -- true 2>/dev/null; then
    echo "SKIPPED: network namespaces are not allowed here (unshare ${how[*]} failed)"
    exit 77
  fi
  exec unshare "${how[@]}" -- bash "$0" --inside "$@"
fi
shift
GS=$1
SIM=$2
PORT=30001
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

ip link set lo up || fail "lo"
# One namespace for the nodes of each side, held open by a sleeping process.
side() { # side NAME
  unshare -n -- sleep 60 </dev/null >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 50); do
    [ "$(readlink /proc/$pid/ns/net)" != "$(readlink /proc/$$/ns/net)" ] && break
    sleep 0.05
  done
  echo "$pid"
}
plant=$(side) || fail "namespace"
office=$(side) || fail "namespace"
pids+=("$plant" "$office")
ip link add plant0 type veth peer name plant1 || fail "veth"
ip link add office0 type veth peer name office1 || fail "veth"
ip link set plant1 netns "$plant" || fail "netns"
ip link set office1 netns "$office" || fail "netns"
ip addr add 10.71.1.1/24 brd + dev plant0
ip addr add 10.72.1.1/24 brd + dev office0
ip link set plant0 up
ip link set office0 up
nodes() { # nodes PID DEV NET COUNT SUBNET
  nsenter -t "$1" -n -- sh -c "ip link set lo up && ip link set $2 up" || fail "node side"
  for i in $(seq 2 $(($4 + 1))); do nsenter -t "$1" -n -- ip addr add "$3.$i/24" brd + dev "$2"; done
  nsenter -t "$1" -n -- "$SIM" --nodes "$4" --subnet "$5" --first-address "$3.2" --broadcast "$3.255" \
    --udp-port "$PORT" --lifetime-ms 30000 >"$work/$2.out" 2>&1 &
  pids+=($!)
}
nodes "$plant" plant1 10.71.1 2 1
nodes "$office" office1 10.72.1 3 2
for _ in $(seq 100); do
  grep -q ready "$work/plant1.out" && grep -q ready "$work/office1.out" && break
  sleep 0.05
done
grep -q ready "$work/plant1.out" || fail "plant nodes: $(cat "$work/plant1.out")"
grep -q ready "$work/office1.out" || fail "office nodes: $(cat "$work/office1.out")"

ini() { # ini INTERFACES-LINE
  printf '[network]\nbroadcast=10.71.1.255\nresolutionServer=127.0.0.1\n%s\n' "$1" >"$work/Gaugeset.ini"
}
run() { # run EXPECTED-EXIT ARGS...
  local want=$1
  shift
  out=$("$GS" node discover --folder "$work" --udp-port "$PORT" --window 400 "$@" 2>&1)
  local rc=$?
  [ "$rc" -eq "$want" ] || fail "exit $rc, not $want, for $*: $out"
}
# Each case: the rows (MAC and interface) the discovery must list.
check() { # check WHAT EXPECTED-ROWS...
  local what=$1
  shift
  local got
  got=$(echo "$out" | grep -oE '0020AB[0-9A-F]{6} +[0-9.]+ +[a-z0-9]+' | awk '{print $1 "@" $3}' | sort | tr '\n' ' ')
  local want
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$what: listed [$got], expected [$want]: $out"
  echo "ok: $what"
}
P=(0020AB100010@plant0 0020AB100011@plant0)
O=(0020AB100020@office0 0020AB100021@office0 0020AB100022@office0)
ini ""
run 0
check "all interfaces (the default)" "${P[@]}" "${O[@]}"
run 0 --interface office0
check "--interface office0" "${O[@]}"
ini "interfaces=configured"
run 0
check "interfaces=configured" "${P[@]}"
run 0 --interface plant0,office0
check "--interface over the setting" "${P[@]}" "${O[@]}"
run 2 --interface nosuch0
echo "$out" | grep -q "nosuch0" || fail "unknown interface not named: $out"
echo "ok: an unknown interface is refused"
exit 0
