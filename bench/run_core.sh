#!/usr/bin/env bash
# Builds the benchmarks in Release and runs those of the request spine, with
# openssl's SHA-256 speed and RapidJSON's DOM parse on the same machine as references.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../tools/setup.sh
. "$root/tools/setup.sh"
# RapidJSON is the yardstick of the JSON parse figures, never part of a program.
kv_install "${kv_packages_build[@]}" libbenchmark-dev rapidjson-dev openssl
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=ON -DKV_TESTS=OFF >/dev/null
cmake --build "$build" --target json_bench crypto_bench ping_throughput korvane-core >/dev/null
"$build/bin/json_bench" --benchmark_min_time=1
"$build/bin/crypto_bench"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# JSON parse of the guide document: json::parse, the parser it replaced and
# RapidJSON's DOM parse (when rapidjson-dev is installed), each run of
# json_bench timing all three; medians of their CPU times per parse.
declare -A parse_ms parse_rate
json_rounds="${KV_JSON_ROUNDS:-5}"
for _ in $(seq "$json_rounds"); do
  while IFS=, read -r name ms rate; do
    parse_ms[$name]+="$ms"$'\n'
    parse_rate[$name]+="$rate"$'\n'
  done < <("$build/bin/json_bench" --benchmark_filter='Parse' --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_/ { gsub(/"/, "", $1); print $1 "," $4 "," $6 }')
done
echo "== JSON parse, guide document of 3.0 MB, median of $json_rounds runs (CPU ms per parse)"
for name in BM_Parse BM_ParseReference BM_RapidJsonParse; do
  [ -n "${parse_ms[$name]:-}" ] || continue
  printf '%-18s %6.2f ms  %5.0f MB/s\n' "$name:" "$(printf '%s' "${parse_ms[$name]}" | median)" \
    "$(printf '%s' "${parse_rate[$name]}" | median | awk '{ print $1 / 1e6 }')"
done
if [ -n "${parse_ms[BM_RapidJsonParse]:-}" ]; then
  awk -v o="$(printf '%s' "${parse_ms[BM_Parse]}" | median)" -v r="$(printf '%s' "${parse_ms[BM_RapidJsonParse]}" | median)" \
    'BEGIN { printf "json::parse speed / RapidJSON: %.2f (target >= 1)\n", r / o }'
fi

# SHA-256 on 16 KiB blocks against `openssl speed -evp sha256`: alternating
# rounds of one second each (both count CPU time), medians and their ratio.
rounds="${KV_SHA_ROUNDS:-5}"
ours="" ref=""
for _ in $(seq "$rounds"); do
  ours+="$("$build/bin/crypto_bench" --benchmark_filter='^BM_Sha256/16384$' --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/BM_Sha256/ { print $6 }')"$'\n'
  ref+="$(openssl speed -mr -seconds 1 -bytes 16384 -evp sha256 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')"$'\n'
done
ours_mb=$(printf '%s' "$ours" | median)
ref_mb=$(printf '%s' "$ref" | median)
awk -v o="$ours_mb" -v r="$ref_mb" -v n="$rounds" 'BEGIN {
  printf "== SHA-256, 16 KiB blocks, median of %d alternating rounds\n", n
  printf "rpc::sha256:                %8.0f MB/s\n", o / 1e6
  printf "openssl speed -evp sha256:  %8.0f MB/s\n", r / 1e6
  printf "ratio:                      %8.2f (target >= 0.8)\n", o / r
}'

# Authenticated pings on the chosen SHA-256 and, alternating, with the
# portable one forced in both korvane-core and this client: medians of the
# request rate and of the round-trip latency figures.
declare -A rate rtt p99
for _ in $(seq "${KV_PING_ROUNDS:-3}"); do
  for mode in chosen portable; do
    if [ "$mode" = portable ]; then out=$(KV_PORTABLE_ONLY=1 "$build/bin/ping_throughput")
    else out=$("$build/bin/ping_throughput"); fi
    rate[$mode]+="$(awk '/^pipelined/ { print $(NF - 1) }' <<<"$out")"$'\n'
    rtt[$mode]+="$(awk '/^round trip/ { print $7 }' <<<"$out")"$'\n'
    p99[$mode]+="$(awk '/^round trip/ { print $10 }' <<<"$out")"$'\n'
  done
done
echo "== authenticated ping through korvane-core serve, median of ${KV_PING_ROUNDS:-3} alternating runs"
for mode in chosen portable; do
  printf '%-9s %8.0f requests/s, round trip median %5.1f us, p99 %5.1f us\n' "$mode:" \
    "$(printf '%s' "${rate[$mode]}" | median)" "$(printf '%s' "${rtt[$mode]}" | median)" \
    "$(printf '%s' "${p99[$mode]}" | median)"
done
