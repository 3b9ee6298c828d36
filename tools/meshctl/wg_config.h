// A device's configuration in the WireGuard tools' file format (the form
// wg-quick and the standard apps import): its own key and mesh address,
// and one peer, the node it reaches the mesh through.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace meshctl {

struct DeviceConfig {
    std::array<uint8_t, 32> privateKey{};
    std::string address;  // the device's mesh address
    std::array<uint8_t, 32> peerPublicKey{};
    std::string allowedIps;  // the mesh range, CIDR
    std::string endpoint;    // the node's UDP endpoint, host:port
    int persistentKeepalive = 25;
};

// [Interface] PrivateKey, Address; [Peer] PublicKey, AllowedIPs, Endpoint,
// PersistentKeepalive. The caller wipes the text once it is shown.
std::string wgQuickConfig(const DeviceConfig& c);

}  // namespace meshctl
