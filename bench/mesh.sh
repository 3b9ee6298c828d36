#!/usr/bin/env bash
# korvane-mesh against socat relaying the same traffic in the same run.
#   bench/mesh.sh [BUILD_DIR] [mesh_bench options]   (a Release build with -DKV_BENCH=ON)
# Options: --megabytes N (1000), --connections N (2000), --idle N (200), --runs N (5).
set -euo pipefail
build="${1:-build-release}"
shift || true
command -v socat >/dev/null || { echo "mesh bench: socat is missing (Debian package socat)" >&2; exit 1; }
cmake --build "$build" --target mesh_bench >/dev/null
exec "$build/bin/mesh_bench" "$@"
