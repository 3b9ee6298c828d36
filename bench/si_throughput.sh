#!/usr/bin/env bash
# korvane-si throughput on a synthetic multiplex of about 1 GB, against cat
# through a pipe on the same file in the same run, then the finish time on a
# multiplex that repeats its tables every 100 ms.
#   bench/si_throughput.sh [BUILD_DIR] [MEGABYTES]   (a Release build with -DKV_BENCH=ON)
set -euo pipefail
bin="${1:-build-release}/bin"
mb="${2:-1000}"
file="$(mktemp /tmp/korvane-si-bench.XXXXXX.ts)"
trap 'rm -f "$file" "$file.json"' EXIT

"$bin/si_benchmux" "$file" "$mb" >/dev/null
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null  # warm the page cache

seconds() {  # seconds <command>: wall time of a shell pipeline
  local t0 t1
  t0=$(date +%s.%N)
  bash -c "$1"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}

best_cat=999999 best_si=999999
for _ in 1 2 3; do
  c=$(seconds "cat '$file' | cat > /dev/null")
  s=$(seconds "cat '$file' | '$bin/korvane-si' --eit --seconds 600 > /dev/null")
  best_cat=$(awk -v a="$c" -v b="$best_cat" 'BEGIN { print (a < b ? a : b) }')
  best_si=$(awk -v a="$s" -v b="$best_si" 'BEGIN { print (a < b ? a : b) }')
done
awk -v n="$bytes" -v c="$best_cat" -v s="$best_si" 'BEGIN {
  printf "multiplex: %d bytes\n", n
  printf "cat | cat:              %8.1f MB/s (%.3f s)\n", n / c / 1e6, c
  printf "cat | korvane-si --eit: %8.1f MB/s (%.3f s)\n", n / s / 1e6, s
  printf "ratio to cat:           %8.1f %%\n", 100 * c / s
}'
# The whole document first: with its events it outgrows the pipe, and a
# reader that stops early would end the run with SIGPIPE.
"$bin/korvane-si" --eit --seconds 600 < "$file" > "$file.json"
head -c 300 "$file.json"
echo
"$bin/si_finish_time" 5
