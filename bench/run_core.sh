#!/usr/bin/env bash
# Builds the benchmarks in Release and runs those of the request spine, with
# openssl's SHA-256 speed on the same machine as the reference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target json_bench crypto_bench ping_throughput korvane-core >/dev/null
"$build/bin/json_bench" --benchmark_min_time=1
"$build/bin/crypto_bench"
echo "== reference: openssl speed -evp sha256"
openssl speed -seconds 2 -evp sha256 2>/dev/null | tail -2
"$build/bin/ping_throughput"
