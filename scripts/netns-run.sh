#!/usr/bin/env bash
# scripts/netns-run.sh COMMAND...: runs the command in a network namespace of
# its own with only the loopback up, so several work trees can run the suite
# at once without their fixed loopback ports meeting, and nothing of a test
# can leave the machine. Needs root (or unprivileged user namespaces).
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' netns-run "$@"
fi
exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' netns-run "$@"
