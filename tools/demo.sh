#!/usr/bin/env bash
# Sets up, builds the programs it runs (in build/, without the tests) and
# walks through a short conversation with the service.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

kv_install "${kv_packages_build[@]}" "${kv_packages_demo[@]}"
build="$KV_ROOT/build"
kv_build "the programs" "$build" --target korvane-core korvane-si korvane-cli -- \
  -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF
bin="$build/bin"

step() { printf '\n== %s\n' "$*"; }

step "korvane-core --version"
"$bin/korvane-core" --version

step "handshake, hello and ping through korvane-cli (--trace shows the sealed lines; the key never appears)"
"$bin/korvane-cli" --trace hello '{"protocol":1}' ping

step "a deliberate error: an unknown verb is refused, and korvane-cli exits with status 1"
set +e
"$bin/korvane-cli" nosuchVerb
echo "exit status $?"
set -e

sample="$KV_ROOT/tools/sample/sample.ts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

step "programme guide: a guide file in a temporary folder, events from both sources"
guide="$work/guide.json"
hour=$(( $(date +%s) / 3600 * 3600 ))   # times are seconds since the epoch
at() { echo $(( hour + $1 * 60 )); }    # minutes after the current hour
echo "broadcast (eit) events first, then sd events: 'Old news' overlaps the broadcast 'News' and is refused"
"$bin/korvane-cli" <<REQUESTS
epgOpen {"file":"$guide"}
epgIngest {"source":"eit","events":{"bbc-one":[{"start":$(at 0),"stop":$(at 30),"title":"News","genre":32},{"start":$(at 30),"stop":$(at 45),"title":"Weather"}]}}
epgIngest {"source":"sd","events":{"bbc-one":[{"start":$(at 15),"stop":$(at 45),"title":"Old news"},{"start":$(at 45),"stop":$(at 165),"title":"Film","rating":12}],"zdf":[{"start":$(at 0),"stop":$(at 90),"title":"Dokumentation","lang":"deu"}]}}
REQUESTS
echo "guide file: $(wc -c <"$guide") bytes"

step "a new korvane-core reopens the guide and reads the next three hours"
"$bin/korvane-cli" --pretty epgOpen "{\"file\":\"$guide\"}" epgRange "{\"from\":$(at 0),\"to\":$(at 180)}"

step "one channel list from two tuner sources (bbc-one on both: the second one supplies its features)"
"$bin/korvane-cli" listChannels '{"sources":[
  {"id":"dvb-t","channels":[{"key":"bbc-one","number":"1","family":"terrestrial"},{"key":"zdf","number":"2","family":"terrestrial"}]},
  {"id":"dvb-s","channels":[{"key":"bbc-one","number":"101","features":true,"family":"satellite"},{"key":"arte","number":"28","family":"satellite"}]}]}' \
  tunerPlan '{"channel":"bbc-one","sources":[{"id":"dvb-t","calibration":"failed: no signal","channels":[{"key":"bbc-one"}]},{"id":"dvb-s","channels":[{"key":"bbc-one"}]}]}'

# A few lines of korvane-si's one-line JSON document, for reading.
si_summary() {
  python3 -c '
import json, sys
doc = json.load(sys.stdin)
mux = doc["mux"]
print("packets %d, complete %s, tsid %d, onid %d" % (doc["packets"], doc["complete"], mux["tsid"], mux["onid"]))
for s in mux["services"]:
    print("  service %d %-14s %-10s pmt 0x%04x" % (s["sid"], json.dumps(s["name"]), s["typeName"], s["pmtPid"]))
    for st in s["streams"]:
        extra = (" " + st["lang"] if "lang" in st else "") + (" audio description" if st.get("ad") else "")
        print("      pid 0x%04x %-8s %-9s%s" % (st["pid"], st["codec"], st["kind"], extra))
'
}

step "korvane-si on the built-in sample multiplex ($(du -h "$sample" | cut -f1), tools/sample/sample.ts)"
"$bin/korvane-si" < "$sample" > "$work/sample.json" || true
si_summary < "$work/sample.json"
echo "(the whole document: $(wc -c < "$work/sample.json") bytes of JSON)"

step "a multiplex session: split service 257 out of the sample, then describe the result"
"$bin/korvane-cli" split 257 "$sample" -o "$work/korvane-one.ts"
echo "split output: $(wc -c < "$work/korvane-one.ts") bytes"
"$bin/korvane-si" < "$work/korvane-one.ts" | si_summary

step "a clean consumer (German audio, subtitles) and a tap on the subtitle PID: what comes back"
"$bin/korvane-cli" frames --clean '{"audioLanguages":["deu"],"subs":true,"sid":257}' --summary "$sample"
"$bin/korvane-cli" frames --split 257 --tap 0x0105 --summary "$sample"
