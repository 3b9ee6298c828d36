#!/usr/bin/env bash
# The coordination channel's handshakes per second on one core beside the
# WireGuard handshake's, and korvane-mesh's time from start to "ready"
# against a local korvane-meshctl, for both nodes.
#   bench/mesh_control.sh [BUILD_DIR] [--seconds N] [--runs N] [--starts N] [--before DIR]
# (a Release build with -DKV_BENCH=ON; --before: the bin directory of another
# build, run alternately with this one's)
set -euo pipefail
build="${1:-build-release}"
shift || true
cmake --build "$build" --target mesh_control_bench >/dev/null
exec "$build/bin/mesh_control_bench" "$@"
