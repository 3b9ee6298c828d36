#include "wg_config.h"

#include "rpc/base64url.h"
#include "rpc/sha256.h"

namespace meshctl {

namespace {

std::string keyText(const std::array<uint8_t, 32>& key) {
    return rpc::base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

}  // namespace

std::string wgQuickConfig(const DeviceConfig& c) {
    // Appended in place into room reserved once: no temporary copy of the
    // private key is left behind in freed memory.
    std::string privateKey = keyText(c.privateKey);
    std::string text;
    text.reserve(512 + c.address.size() + c.allowedIps.size() + c.endpoint.size());
    text += "[Interface]\nPrivateKey = ";
    text += privateKey;
    text += "\nAddress = " + c.address + "/32\n\n[Peer]\nPublicKey = " + keyText(c.peerPublicKey) +
            "\nAllowedIPs = " + c.allowedIps + "\nEndpoint = " + c.endpoint +
            "\nPersistentKeepalive = " + std::to_string(c.persistentKeepalive) + "\n";
    rpc::secureZero(privateKey.data(), privateKey.size());
    return text;
}

}  // namespace meshctl
