#!/usr/bin/env bash
# One TCP stream through korvane-mesh's WireGuard node beside wireguard-go
# to wireguard-go, in the same run, and handshakes per second.
#   bench/mesh_wg.sh [BUILD_DIR] [--megabytes N] [--runs N]   (as root; a Release build with -DKV_BENCH=ON)
#
# A "phone" namespace runs wireguard-go with two peers: korvane-mesh on this
# side of a veth pair (forwarding to a sink on 127.0.0.1), and a second
# wireguard-go in another namespace (with the sink on its tunnel address).
# The phone sends the same stream to each in turn; the medians are compared.
set -euo pipefail
build="${1:-build-release}"
shift || true
megabytes=300
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --megabytes) megabytes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "mesh wg bench: needs root (network namespaces)" >&2; exit 1; }
for p in ip wg wireguard-go; do
  command -v "$p" >/dev/null || { echo "mesh wg bench: $p is missing" >&2; exit 1; }
done
cmake --build "$build" --target mesh_wg_bench korvane-mesh korvane-meshctl >/dev/null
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

median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ours=() ref=()
for _ in $(seq "$runs"); do
  ours+=("$(ip netns exec "$a" "$bin/mesh_wg_bench" send 100.64.0.2 8391 "$megabytes")")
  ref+=("$(ip netns exec "$a" "$bin/mesh_wg_bench" send 100.65.0.2 19392 "$megabytes")")
done
m_ours="$(printf '%s\n' "${ours[@]}" | median)"
m_ref="$(printf '%s\n' "${ref[@]}" | median)"
read -r hs_full hs_resp < <("$bin/mesh_wg_bench" handshakes 3)
printf 'one TCP stream, %s MiB, median of %s runs (MB/s)\n' "$megabytes" "$runs"
printf '  %-44s %8s   runs: %s\n' "phone -> korvane-mesh (WireGuard node) -> target" "$m_ours" "${ours[*]}"
printf '  %-44s %8s   runs: %s\n' "phone -> wireguard-go -> sink" "$m_ref" "${ref[*]}"
printf '  %-44s %7.0f%%\n' "ratio" "$(echo "$m_ours $m_ref" | awk '{print 100*$1/$2}')"
printf 'handshakes per second, one core: %s complete (both ends), %s as responder\n' "$hs_full" "$hs_resp"
