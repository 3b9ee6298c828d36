#!/usr/bin/env bash
# Sets up, builds the programs it runs (in build/, without the tests) and
# walks through a short conversation with the service.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

kv_install "${kv_packages_build[@]}" "${kv_packages_demo[@]}"
lwip="$(kv_lwip_archive)"
build="$KV_ROOT/build"
kv_build "the programs" "$build" --target korvane-core korvane-si korvane-cli korvane-mesh korvane-meshctl korvane-meshdial -- \
  -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_LWIP_ARCHIVE="$lwip"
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

step "parental ruling: threshold 12 and a kids profile; terrestrial channel 675 is in the adult section"
"$bin/korvane-cli" parentalRuling '{"threshold":12,"channels":[
  {"key":"bbc-one","family":"terrestrial","number":"1"},{"key":"zdf","family":"terrestrial","number":"2"},
  {"key":"late-night","family":"terrestrial","number":"675"}],
  "profiles":[{"id":"kids","ageThreshold":7,"allowedChannels":["bbc-one","late-night"]}]}' | python3 -c '
import json, sys
r = json.load(sys.stdin)
audiences = dict(r["shapes"], guide=r["guide"])
keys = list(r["guide"]["channels"])
print("%-14s" % "" + "".join("%-26s" % k for k in keys))
for name, shape in audiences.items():
    cells = []
    for k in keys:
        visible, reason, threshold, profile = shape["channels"][k]
        text = ("shown" if visible else "hidden") + (" (%s)" % reason if reason else "")
        if threshold: text += " lock %d" % threshold
        if profile >= 0: text += "/%d" % profile
        cells.append("%-26s" % text)
    print("%-14s" % name + "".join(cells))
'

step "scan plan for Germany (DE): terrestrial channel centres"
"$bin/korvane-cli" scanPlan '{"region":"DE"}' | python3 -c '
import json, sys
e = json.load(sys.stdin)["entries"]
print("%d channels, %d to %d kHz, %d MHz wide: %s ..." % (len(e), e[0]["freqKHz"], e[-1]["freqKHz"],
      e[0]["bandwidthMHz"], " ".join(str(x["freqKHz"]) for x in e[:6])))
'

step "the sample's channel list: its network table gives the tuning, scanCollect the channels"
tuning='{"system":"dvbt","freqKHz":538000,"bandwidthMHz":8}'
transport="$(python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["mux"]["transports"][0]))' < "$work/sample.json")"
echo "network table entry: $transport"
"$bin/korvane-cli" scanNitPlan "{\"first\":$tuning,\"transport\":$transport,\"systems\":[\"dvbt\",\"dvbt2\"]}"
found="$(python3 -c '
import json, sys
doc = json.load(sys.stdin)
print(json.dumps({"found": [{"si": {"mux": doc["mux"], "lcns": doc["lcns"]}, "tuning": json.loads(sys.argv[1])}]}))
' "$tuning" < "$work/sample.json")"
"$bin/korvane-cli" scanCollect "$found" | python3 -c '
import json, sys
for s in json.load(sys.stdin)["services"]:
    kind = "radio" if s["radio"] else ("HD tv" if s["hd"] else "tv")
    print("  %-4s %-14s %-6s video %-6s audio %-4s at %d kHz (%s)" % (s["number"], s["name"], kind,
          s["videoCodec"] or "-", s["audioCodec"], s["tuning"]["freqKHz"], s["tuning"]["system"]))
'

step "subtitles and teletext of the sample: its first DVB subtitle (PID 0x0105) drawn in the terminal, then teletext page 100 (PID 0x0106)"
"$bin/korvane-cli" subs 0x105 "$sample"
"$bin/korvane-cli" teletext 0x106 100 "$sample"

step "korvane-mesh: a coordination server, the sidecar with its WireGuard node, and a phone that calls through the mesh"
# Everything runs unprivileged on this machine: the nodes speak WireGuard
# over loopback UDP and carry TCP inside the tunnel in their own userspace
# stacks, so the mesh addresses (100.64.0.0/16) exist only inside the tunnel.
mesh="$work/mesh"
mkdir -p "$mesh"
cat > "$mesh/control.json" <<'JSON'
{"keys":["kvm-key-demo2024korvane"],"addressBase":"100.64.0.2","region":"fra","nodeUser":"ana@example.com"}
JSON
"$bin/korvane-meshctl" --state "$mesh/server" --config "$mesh/control.json" > "$mesh/control.url" 2> "$mesh/control.log" &
mesh_pids="$!"
trap 'kill $mesh_pids 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$mesh/control.url" ]; do sleep 0.1; done
control="$(head -n 1 "$mesh/control.url")"
echo "korvane-meshctl: $control (the node pins the server's key given after the #)"
python3 "$KV_ROOT/tools/meshctl/demo_target.py" "$mesh/target.port" > "$mesh/target.txt" &
mesh_pids="$mesh_pids $!"
until [ -s "$mesh/target.port" ]; do sleep 0.1; done
printf 'kvm-key-demo2024korvane\n' > "$mesh/join.key"
chmod 600 "$mesh/join.key"
mkfifo "$mesh/stdin"
"$bin/korvane-mesh" --control "$control" --state "$mesh/pc" --authkey-file "$mesh/join.key" \
  --target "127.0.0.1:$(cat "$mesh/target.port")" --send-proxy --listen ":8391" --status-every 1s \
  < "$mesh/stdin" > "$mesh/events" 2> "$mesh/mesh.log" &
mesh_pids="$mesh_pids $!"
exec 9> "$mesh/stdin"  # korvane-mesh runs while its standard input is open
until grep -q '"ready"' "$mesh/events"; do sleep 0.1; done
pc_address="$(python3 -c 'import json,sys; print(next(json.loads(l) for l in open(sys.argv[1]) if "\"ready\"" in l)["ips"][0])' "$mesh/events")"
echo "the phone, a node of its own (korvane-meshdial), asks korvane-mesh at $pc_address:8391:"
printf 'GET / HTTP/1.0\r\n\r\n' | "$bin/korvane-meshdial" --control "$control" --state "$mesh/phone" \
  --hostname phone --authkey-file "$mesh/join.key" "$pc_address:8391" 2> "$mesh/phone.log" |
  python3 -c 'import sys; print("phone: got %r" % sys.stdin.buffer.read().split(b"\r\n\r\n", 1)[1])'
sleep 2.5  # two more status intervals
exec 9>&-  # closing standard input ends korvane-mesh
wait $(echo "$mesh_pids" | cut -d' ' -f3) || true
echo "what the target (Korvane Desktop's listener) received:"
cat "$mesh/target.txt"
echo "korvane-mesh's event lines (standard output):"
cat "$mesh/events"
echo "its diagnostics (standard error):"
cut -c 28- "$mesh/mesh.log"
echo "join marker: $(cat "$mesh/pc/korvane-joined")"
echo
echo "the nodes as the server's administrator sees them (korvane-meshctl --state DIR node list):"
"$bin/korvane-meshctl" --state "$mesh/server" node list
echo
echo "a phone with the standard WireGuard app: enrolling it prints its configuration once, as a file"
echo "and as a QR code for the app to scan (the server keeps only its public key):"
"$bin/korvane-meshctl" --state "$mesh/server" device enroll ana-phone --owner ana@example.com \
  --tags tag:family --pc korvane-pc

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
