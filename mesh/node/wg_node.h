// The WireGuard node: a real data plane inside the process. It registers
// with the coordination server like the stand-in (its node key is its
// Curve25519 key, its UDP port goes with it), learns the other nodes' keys,
// mesh addresses and endpoints from the server, speaks WireGuard over one
// UDP socket, and terminates the tunnel's IP packets in a userspace TCP/IP
// stack, so listening, accepting and dialling use real mesh addresses with
// no TUN device and no privileges.
#pragma once

#include <memory>

#include "node.h"

namespace meshnode {

// The UDP port of the node's data plane; empty or unset: any free port.
constexpr char kUdpPortEnv[] = "KVMESH_UDP_PORT";
// The MTU inside the tunnel (1500 less the IPv6, UDP and WireGuard headers).
constexpr size_t kTunnelMtu = 1420;

std::unique_ptr<Node> makeWireGuardNode(Config config);

}  // namespace meshnode
