#!/usr/bin/env bash
# Sets up, builds, and walks through a short conversation with the service.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

build="$KV_ROOT/build"
kv_build release "$build" -- -DCMAKE_BUILD_TYPE=Release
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

step "clients and devices: what real devices send, against the built-in client rules"
python3 - "$bin/korvane-cli" <<'PY'
import json, subprocess, sys
devices = [
    ("ua", "Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.5) AppleWebKit/537.36 (KHTML, like Gecko) 85.0.4183.93/6.5 TV Safari/537.36"),
    ("ua", "Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0.4280.88 Safari/537.36 WebAppManager"),
    ("avClientInfo", 'av=5.0; cn="Sony Corporation"; mn="BRAVIA KD-55XH9005"; mv="1.7";'),
    ("ua", "Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7233) AppleWebKit/537.36 (KHTML, like Gecko) Silk/112.3.1 like Chrome/112.0.5615.213 Safari/537.36"),
    ("ua", "Roku/DVP-12.5 (12.5.0.4174-AE)"),
    ("ua", "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 Safari/605.1.15"),
    ("ua", "Kodi/20.2 (Linux; Android 11; SHIELD Android TV Build/RQ1A.210105.003) Android/11.0.0 Sys_CPU/aarch64"),
    ("ua", "Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50"),
    ("ua", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"),
]
lines = "".join("clientIdentify %s\n" % json.dumps({"device": {k: v}}) for k, v in devices)
out = subprocess.run([sys.argv[1]], input=lines, capture_output=True, text=True, check=True).stdout.splitlines()
for (key, value), reply in zip(devices, out):
    client = json.loads(reply)["client"]
    family = client["id"] if client else "(no family)"
    caps = client.get("caps", {}) if client else {}
    video = ",".join("%s %s" % (c, v.get("maxHeight", "")) for c, v in caps.get("video", {}).items())
    print("  %-16s %-8s %-31s %s: %s" % (family, caps.get("form", ""), video, key, value[:60] + ("..." if len(value) > 60 else "")))
PY

step "a browser: the profile of Safari on an iPhone, and what it can play after a test clip"
iphone='Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1'
"$bin/korvane-cli" --pretty browserProfile "{\"ua\":\"$iphone\"}" \
  browserCaps '{"report":{"types":{"avc1.640028":true,"hvc1.1.6.L120.90":true,"mp4a.40.2":true,"ec-3":true},"hls":true},"profile":"safari-ios","test":{"results":[{"clip":"i576","answer":"yes","frames":{"dropped":0,"total":250}}]},"overrides":[]}'
