#!/usr/bin/env bash
# korvane-si --eit on multiplexes that carry a whole eight-day EIT schedule,
# sent REPEATS times over: throughput (best of three runs reading the file),
# peak resident memory and the size of the document written. Memory must
# follow the distinct events (services x days x 48), not the number of
# repetitions, and stay within 1.5 times the document.
#   bench/si_eit.sh [BUILD_DIR]   (a Release build with -DKV_BENCH=ON)
# KV_SI=path measures another korvane-si on the same streams.
set -euo pipefail
bin="${1:-build-release}/bin"
si="${KV_SI:-$bin/korvane-si}"
file="$(mktemp /tmp/korvane-si-eit.XXXXXX.ts)"
out="$(mktemp /tmp/korvane-si-eit.XXXXXX.txt)"
doc="$(mktemp /tmp/korvane-si-eit.XXXXXX.json)"
trap 'rm -f "$file" "$out" "$doc"' EXIT

measure() {  # measure SERVICES REPEATS
  local services="$1" repeats="$2" best=999999 bestCpu=999999 rss=0 user sys events t0 t1
  "$bin/si_eitmux" "$file" "$services" 8 "$repeats" >/dev/null
  local bytes
  bytes=$(stat -c %s "$file")
  cat "$file" >/dev/null  # warm the page cache
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    /usr/bin/time -f '%M %U %S' -o "$out" "$si" --eit --seconds 600 <"$file" >/dev/null
    t1=$(date +%s.%N)
    read -r rss user sys <"$out"
    best=$(awk -v a="$t0" -v b="$t1" -v c="$best" 'BEGIN { t = b - a; print (t < c ? t : c) }')
    bestCpu=$(awk -v u="$user" -v s="$sys" -v c="$bestCpu" 'BEGIN { t = u + s; print (t < c ? t : c) }')
  done
  "$si" --eit --seconds 600 <"$file" >"$doc"
  events=$(grep -o '"eventId"' "$doc" | wc -l)
  docBytes=$(stat -c %s "$doc")
  awk -v s="$services" -v r="$repeats" -v n="$bytes" -v t="$best" -v c="$bestCpu" -v m="$rss" -v e="$events" -v d="$docBytes" 'BEGIN {
    cpu = c > 0 ? sprintf("%.1f", n / c / 1e6) : "-"
    printf "%8d %7d %9.1f %8d %8.1f %9s %9.1f %8.1f %8.2f\n", s, r, n / 1e6, e, n / t / 1e6, cpu, m / 1024, d / 1048576, m * 1024 / d
  }'
}

# MB/s on the wall clock, and on the CPU time (user + system, 10 ms
# resolution), which holds up better on a busy machine.
printf "%8s %7s %9s %8s %8s %9s %9s %8s %8s\n" services repeats "MB" events "MB/s" "MB/s cpu" "peak MiB" "doc MiB" "peak/doc"
/usr/bin/time -f '%M' -o "$out" "$si" --eit --seconds 1 </dev/null >/dev/null || true  # exit 4: no PAT
tail -1 "$out" | awk '{ printf "%8s %7s %9s %8s %8s %9s %9.1f\n", "-", "empty", "0", "0", "-", "-", $1 / 1024 }'
for repeats in 1 4 16 64; do measure 20 "$repeats"; done
for services in 10 40; do measure "$services" 4; done
# The schedule of a large satellite multiplex: peak memory against the document.
for repeats in 1 4; do measure 200 "$repeats"; done
