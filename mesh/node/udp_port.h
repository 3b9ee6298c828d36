// The WireGuard node's UDP port stays the same from one start to the next:
// a device with a fixed configuration (a phone with the standard app) names
// it as the endpoint for months. The first start takes a free port and
// remembers it in the state directory; later starts take that one again.
#pragma once

#include <string>

#include "node.h"
#include "udp.h"

namespace meshnode {

// The file in the state directory: the port in decimal and a newline.
constexpr char kUdpPortFile[] = "udp-port";

// Opens `udp` on KVMESH_UDP_PORT when it is set, else on the remembered
// port, else on a free one, which is then remembered. Empty on success,
// else the error text; a remembered port that another program holds is
// named with the file and what the user can do about it.
std::string openKeptUdpPort(const std::string& stateDir, meshnet::UdpSocket& udp, const LogFn& warn);

}  // namespace meshnode
