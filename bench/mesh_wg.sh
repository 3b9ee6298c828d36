#!/usr/bin/env bash
# One TCP stream through korvane-mesh's WireGuard node beside wireguard-go
# with the kernel's TCP, on a path without delay and on one with 50 ms of
# added round-trip time, in the same run; and handshakes per second.
#   bench/mesh_wg.sh [BUILD_DIR] [--megabytes N] [--runs N] [--delay-ms N]   (as root; a Release build with -DKV_BENCH=ON)
#
# A "phone" namespace runs wireguard-go with two peers: korvane-mesh on this
# side of a veth pair (forwarding to a sink on 127.0.0.1), and a second
# wireguard-go in another namespace (with the sink on its tunnel address).
# For the long path the phone reaches each peer through a forwarder of its
# own in the phone's namespace (udp_delay, at real-time priority) that holds
# every datagram half the delay in either direction. Each round sends the
# same stream to both peers on both paths; the medians are compared.
set -euo pipefail
build="${1:-build-release}"
shift || true
megabytes=300
runs=3
delay_ms=50
while [ $# -gt 0 ]; do
  case "$1" in
    --megabytes) megabytes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --delay-ms) delay_ms="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "mesh wg bench: needs root (network namespaces)" >&2; exit 1; }
for p in ip wg wireguard-go chrt; do
  command -v "$p" >/dev/null || { echo "mesh wg bench: $p is missing" >&2; exit 1; }
done
cmake --build "$build" --target mesh_wg_bench udp_delay korvane-mesh korvane-meshctl >/dev/null
bin="$(cd "$build/bin" && pwd)"

id=$$
a="kvba$id" b="kvbb$id"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for n in "$a" "$b"; do
    ip netns pids "$n" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$n" 2>/dev/null || true
  done
  ip link del "kvbh$id" 2>/dev/null || true
  rm -f "/var/run/wireguard/kvwa$id.sock" "/var/run/wireguard/kvwb$id.sock"
  rm -rf "$work"
}
trap cleanup EXIT

net=$((id % 250))
host_ip="10.234.$net.1" phone_ip="10.234.$net.2"
ref_a="10.235.$net.1" ref_b="10.235.$net.2"
ip netns add "$a"
ip netns add "$b"
ip link add "kvbh$id" type veth peer name "kvbp$id"
ip link set "kvbp$id" netns "$a"
ip addr add "$host_ip/30" dev "kvbh$id"
ip link set "kvbh$id" up
ip -n "$a" addr add "$phone_ip/30" dev "kvbp$id"
ip -n "$a" link set "kvbp$id" up
ip -n "$a" link set lo up
ip link add "kvbx$id" type veth peer name "kvby$id"
ip link set "kvbx$id" netns "$a"
ip link set "kvby$id" netns "$b"
ip -n "$a" addr add "$ref_a/30" dev "kvbx$id"
ip -n "$a" link set "kvbx$id" up
ip -n "$b" addr add "$ref_b/30" dev "kvby$id"
ip -n "$b" link set "kvby$id" up
ip -n "$b" link set lo up

(umask 077; wg genkey > "$work/phone.key"; wg genkey > "$work/ref.key")
phone_pub="$(wg pubkey < "$work/phone.key")"
ref_pub="$(wg pubkey < "$work/ref.key")"
phone_hex="$(printf '%s' "$phone_pub" | base64 -d | od -An -tx1 | tr -d ' \n')"

# korvane-mesh and its coordination server; the sink it forwards to.
"$bin/mesh_wg_bench" sink 19391 127.0.0.1 > "$work/sink.out" &
pids+=($!)
cat > "$work/control.json" <<JSON
{"keys":["kvm-key-benchmark-wg"],"addressBase":"100.64.0.2","endpointHost":"$host_ip",
 "peers":[{"name":"phone","key":"nodepub:$phone_hex","addresses":["100.64.0.7"],"endpoint":"$phone_ip:51820"}]}
JSON
"$bin/korvane-meshctl" --config "$work/control.json" > "$work/control.url" 2>/dev/null &
pids+=($!)
until [ -s "$work/control.url" ]; do sleep 0.05; done
control="$(head -n 1 "$work/control.url")"
KVMESH_NODE=wireguard KVMESH_UDP_PORT=19393 KVMESH_AUTHKEY=kvm-key-benchmark-wg "$bin/korvane-mesh" --control "$control" \
  --state "$work/state" --target 127.0.0.1:19391 --send-proxy --status-every 1h --exit-on-stdin-eof=false \
  < /dev/null > "$work/events" 2>"$work/mesh.log" &
pids+=($!)
until grep -q '"ready"' "$work/events" 2>/dev/null; do sleep 0.05; done
# The PC's public key from its node key (node.key: a tag and the private
# key in hex), and the endpoint the server hands out for it.
pc_pub="$(sed 's/^kvmesh-node-key //' "$work/state/node.key" | xxd -r -p | base64 | wg pubkey)"
pc_endpoint="$host_ip:19393"

# The phone's wireguard-go with both peers, and the reference's.
WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$a" wireguard-go "kvwa$id" >/dev/null 2>&1
WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$b" wireguard-go "kvwb$id" >/dev/null 2>&1
ip netns exec "$a" wg set "kvwa$id" private-key "$work/phone.key" listen-port 51820 \
  peer "$pc_pub" endpoint "$pc_endpoint" allowed-ips 100.64.0.2/32 \
  peer "$ref_pub" endpoint "$ref_b:51821" allowed-ips 100.65.0.2/32
ip netns exec "$b" wg set "kvwb$id" private-key "$work/ref.key" listen-port 51821 \
  peer "$phone_pub" endpoint "$ref_a:51820" allowed-ips 100.64.0.7/32
ip -n "$a" addr add 100.64.0.7/32 dev "kvwa$id"
ip -n "$a" link set "kvwa$id" mtu 1420 up
ip -n "$a" route add 100.64.0.2/32 dev "kvwa$id"
ip -n "$a" route add 100.65.0.2/32 dev "kvwa$id"
ip -n "$b" addr add 100.65.0.2/32 dev "kvwb$id"
ip -n "$b" link set "kvwb$id" mtu 1420 up
ip -n "$b" route add 100.64.0.7/32 dev "kvwb$id"
ip netns exec "$b" "$bin/mesh_wg_bench" sink 19392 100.65.0.2 > "$work/ref.out" &
pids+=($!)
until [ -s "$work/ref.out" ] && [ -s "$work/sink.out" ]; do sleep 0.05; done

# The long path: one forwarder per peer, half the delay each way.
ip netns exec "$a" chrt -f 20 "$bin/udp_delay" 40001 "$pc_endpoint" $((delay_ms / 2)) \
  > "$work/delay-pc.out" 2> "$work/delay-pc.log" &
delay_pids=($!)
pids+=($!)
ip netns exec "$a" chrt -f 20 "$bin/udp_delay" 40002 "$ref_b:51821" $((delay_ms / 2)) \
  > "$work/delay-ref.out" 2> "$work/delay-ref.log" &
delay_pids+=($!)
pids+=($!)
until [ -s "$work/delay-pc.out" ] && [ -s "$work/delay-ref.out" ]; do sleep 0.05; done

# Both peers reached directly or through the forwarders. The other ends
# follow the address the phone's packets come from (roaming); a keepalive
# of theirs on the old path would move the phone back, so the endpoints are
# set before every stream and checked after it.
declare -A endpoint=([direct-pc]="$pc_endpoint" [direct-ref]="$ref_b:51821"
                     [long-pc]="127.0.0.1:40001" [long-ref]="127.0.0.1:40002")
use_path() {
  ip netns exec "$a" wg set "kvwa$id" peer "$pc_pub" endpoint "${endpoint[$1-pc]}" \
    peer "$ref_pub" endpoint "${endpoint[$1-ref]}"
}
# A stream's MB/s, marked with "!" when the phone's endpoint moved meanwhile.
stream() {  # stream <path> <pc|ref> <address> <port>
  local pub="$pc_pub" got
  [ "$2" = ref ] && pub="$ref_pub"
  use_path "$1"
  got="$(ip netns exec "$a" "$bin/mesh_wg_bench" send "$3" "$4" "$megabytes")"
  ip netns exec "$a" wg show "kvwa$id" endpoints | grep -q "^$pub[[:space:]]${endpoint[$1-$2]}\$" || got="$got!"
  echo "$got"
}
rtt() {  # rtt <path> <address> <port>: the tunnel's round-trip time, median of 5 TCP connects (ms)
  use_path "$1"
  ip netns exec "$a" "$bin/mesh_wg_bench" rtt "$2" "$3" 5
}

# Datagrams the kernel dropped for full receive buffers, per namespace
# (the host's counts whatever else runs on the machine too).
udp_drops() { "$@" awk '/^Udp:/ {n++; if (n == 1) for (i = 1; i <= NF; i++) c[$i] = i; else print $c["RcvbufErrors"]}' /proc/net/snmp; }
drops_before="$(udp_drops) $(udp_drops ip netns exec "$a") $(udp_drops ip netns exec "$b")"

median() { tr -d '!' | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
declare -A got
for _ in $(seq "$runs"); do
  for path in direct long; do
    got[$path-pc]+="$(stream $path pc 100.64.0.2 8391) "
    got[$path-ref]+="$(stream $path ref 100.65.0.2 19392) "
  done
done
rtt_pc="$(rtt direct 100.64.0.2 8391) $(rtt long 100.64.0.2 8391)"
rtt_ref="$(rtt direct 100.65.0.2 19392) $(rtt long 100.65.0.2 19392)"
use_path direct
drops_after="$(udp_drops) $(udp_drops ip netns exec "$a") $(udp_drops ip netns exec "$b")"
kill -TERM "${delay_pids[@]}"
wait "${delay_pids[@]}" 2>/dev/null || true
declare -A m
for k in "${!got[@]}"; do m[$k]="$(printf '%s\n' ${got[$k]} | median)"; done
read -r hs_full hs_resp < <("$bin/mesh_wg_bench" handshakes 3)

ratio() { echo "$1 $2" | awk '{printf "%.0f%%", 100*$1/$2}'; }
printf 'one TCP stream, %s MiB, median of %s runs (MB/s); "!": the path changed during that run\n' "$megabytes" "$runs"
printf '  %-46s %10s %10s   runs (no delay | +%s ms)\n' "" "no delay" "+${delay_ms} ms" "$delay_ms"
printf '  %-46s %10s %10s   %s| %s\n' "phone -> korvane-mesh (WireGuard node) -> target" \
  "${m[direct-pc]}" "${m[long-pc]}" "${got[direct-pc]}" "${got[long-pc]}"
printf '  %-46s %10s %10s   %s| %s\n' "phone -> wireguard-go, kernel TCP -> sink" \
  "${m[direct-ref]}" "${m[long-ref]}" "${got[direct-ref]}" "${got[long-ref]}"
printf '  %-46s %10s %10s\n' "ratio" "$(ratio "${m[direct-pc]}" "${m[direct-ref]}")" \
  "$(ratio "${m[long-pc]}" "${m[long-ref]}")"
printf '  tunnel round trip (TCP connect, ms): korvane-mesh %s, wireguard-go %s (no delay, +%s ms)\n' \
  "${rtt_pc// / and }" "${rtt_ref// / and }" "$delay_ms"
printf '  %s\n' "$(cat "$work/delay-pc.log")" "$(cat "$work/delay-ref.log")"
read -r h0 a0 b0 <<< "$drops_before"
read -r h1 a1 b1 <<< "$drops_after"
printf '  UDP datagrams dropped by the kernel (full receive buffers): host %s, phone %s, reference %s\n' \
  $((h1 - h0)) $((a1 - a0)) $((b1 - b0))
printf 'handshakes per second, one core: %s complete (both ends), %s as responder\n' "$hs_full" "$hs_resp"
