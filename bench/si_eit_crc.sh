#!/usr/bin/env bash
# The CRC-32 on korvane-si's EIT-only multiplexes (those of bench/si_eit.sh):
# for each, korvane-si's CPU time (perf task-clock, median of alternating
# runs) on the CRC the process chooses, on slicing-by-8 (KV_PORTABLE_ONLY=1)
# and, when a reference build is given (for instance one made from the
# commit before the CRC changed), on that build; then the share of
# korvane-si's CPU samples (perf, cpu-clock) spent in CRC routines.
#   bench/si_eit_crc.sh [BUILD_DIR] [REFERENCE_BUILD_DIR]   (Release builds with -DKV_BENCH=ON)
# KV_SI_RUNS sets the number of alternating runs (default 5).
set -euo pipefail
command -v perf >/dev/null || { echo "si_eit_crc.sh needs perf (linux-perf)" >&2; exit 2; }
bin="${1:-build-release}/bin"
ref="${2:+$2/bin}"
runs="${KV_SI_RUNS:-5}"
file="$(mktemp /tmp/korvane-si-crc.XXXXXX.ts)"
stat="$(mktemp /tmp/korvane-si-crc.XXXXXX.txt)"
prof="$(mktemp /tmp/korvane-si-crc.XXXXXX.perf)"
trap 'rm -f "$file" "$stat" "$prof"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

cpuMs() {  # cpuMs [ENV=VALUE...] PROGRAM: task-clock milliseconds of one run on the multiplex
  perf stat -x, -e task-clock -o "$stat" env "$@" --eit --seconds 600 <"$file" >/dev/null
  awk -F, '/task-clock/ { print $1 }' "$stat"
}

crcShare() {  # crcShare PROGRAM [ENV=VALUE...]: percent of cpu-clock samples in CRC routines
  local program="$1"
  shift
  env "$@" perf record -q -e cpu-clock -F 4000 -o "$prof" "$program" --eit --seconds 600 <"$file" >/dev/null 2>&1
  perf report -i "$prof" --stdio --sort symbol 2>/dev/null |
    awk '/^ *[0-9.]+%/ && tolower($0) ~ /crc32/ { s += $1 } END { printf "%.1f", s }'
}

mbs() { awk -v n="$bytes" -v ms="$1" 'BEGIN { if (ms == "") print "-"; else printf "%.1f", n / ms / 1e3 }'; }

printf "%8s %7s %7s | %9s %9s %9s | %7s %7s %7s\n" services repeats MB "chosen" "slicing" "reference" \
  "crc %" "slic %" "ref %"
for config in "20 1" "20 4" "20 16" "20 64" "10 4" "40 4"; do
  read -r services repeats <<<"$config"
  "$bin/si_eitmux" "$file" "$services" 8 "$repeats" >/dev/null
  bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # warm the page cache
  chosen="" slicing="" reference=""
  for _ in $(seq "$runs"); do
    chosen+="$(cpuMs "$bin/korvane-si")"$'\n'
    slicing+="$(cpuMs KV_PORTABLE_ONLY=1 "$bin/korvane-si")"$'\n'
    if [ -n "$ref" ]; then reference+="$(cpuMs "$ref/korvane-si")"$'\n'; fi
  done
  c=$(printf '%s' "$chosen" | median)
  s=$(printf '%s' "$slicing" | median)
  r=""
  [ -n "$reference" ] && r=$(printf '%s' "$reference" | median)
  shareC=$(crcShare "$bin/korvane-si")
  shareS=$(crcShare "$bin/korvane-si" KV_PORTABLE_ONLY=1)
  shareR="-"
  [ -n "$ref" ] && shareR=$(crcShare "$ref/korvane-si")
  printf "%8d %7d %7.1f | %9s %9s %9s | %7s %7s %7s\n" "$services" "$repeats" "$(awk -v n="$bytes" 'BEGIN { print n / 1e6 }')" \
    "$(mbs "$c")" "$(mbs "$s")" "$(mbs "$r")" "$shareC" "$shareS" "$shareR"
done
echo "MB/s of CPU time (median of $runs alternating runs); crc %: share of CPU samples in CRC routines"
