#!/usr/bin/env bash
# Regenerates tools/sample/sample.ts. ffmpeg encodes picture and sound from
# its built-in test sources, with the PIDs that kv-sample-mux expects; the
# generator then replaces ffmpeg's tables with ours and adds DVB subtitles and
# teletext.
#   tools/sample/make_sample.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
seconds=12

command -v ffmpeg >/dev/null || { echo "make_sample: ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target kv-sample-mux >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Programme 1: H.264 picture, English and German sound, English audio
# description. Programme 2: MPEG-2 picture, English MP2 and German AC-3.
# Programme 3: radio.
ffmpeg -nostdin -v error -y \
  -f lavfi -i "testsrc2=size=352x288:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -f lavfi -i "sine=frequency=554:sample_rate=48000" \
  -f lavfi -i "sine=frequency=880:sample_rate=48000:beep_factor=3" \
  -f lavfi -i "mandelbrot=size=352x288:rate=25" \
  -f lavfi -i "sine=frequency=330:sample_rate=48000" \
  -f lavfi -i "sine=frequency=392:sample_rate=48000" \
  -f lavfi -i "sine=frequency=523:sample_rate=48000" \
  -t "$seconds" \
  -map 0:v -map 1:a -map 2:a -map 3:a -map 4:v -map 5:a -map 6:a -map 7:a \
  -c:v:0 libx264 -preset veryfast -profile:v main -pix_fmt yuv420p -b:v:0 450k -g 25 \
  -c:v:1 mpeg2video -b:v:1 800k -g 12 -bf 2 \
  -c:a mp2 -b:a 128k -b:a:2 64k -c:a:4 ac3 -b:a:4 192k \
  -streamid 0:0x101 -streamid 1:0x102 -streamid 2:0x103 -streamid 3:0x104 \
  -streamid 4:0x201 -streamid 5:0x202 -streamid 6:0x203 -streamid 7:0x301 \
  -program program_num=257:st=0:st=1:st=2:st=3 \
  -program program_num=258:st=4:st=5:st=6 \
  -program program_num=259:st=7 \
  -f mpegts "$work/av.ts"

"$build/bin/kv-sample-mux" "$work/av.ts" "$here/sample.ts"
