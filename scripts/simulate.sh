#!/usr/bin/env bash
# Starts the program beside simulated devices (added with the simulators).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "The simulators are not part of this build yet; starting the program alone." >&2
exec ./build/gaugeset "$@"
