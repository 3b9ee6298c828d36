// The node's identity: a Curve25519 private key kept in the state
// directory (file "node.key", mode 0600) and the public key's text form,
// "nodepub:" and 64 hex digits, that the coordination server knows the node
// by. The WireGuard node uses the same key pair for its handshakes. The
// coordination server's key is kept the same way ("server.key"); its
// public text form, "serverpub:" and 64 hex digits, is what nodes pin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node.h"

namespace meshnode {

constexpr char kNodeKeyFile[] = "node.key";
constexpr char kPublicKeyPrefix[] = "nodepub:";
constexpr char kServerKeyFile[] = "server.key";
constexpr char kServerKeyPrefix[] = "serverpub:";

// A Curve25519 private key: a node's, or the coordination server's.
struct NodeKey {
    std::array<uint8_t, 32> privateKey{};
    ~NodeKey();  // wipes the key

    std::array<uint8_t, 32> publicKey() const;
    std::string publicText() const;  // "nodepub:" and 64 hex digits
};

std::string publicText(const std::array<uint8_t, 32>& publicKey);
// The key of a "nodepub:" text with 64 hex digits; nothing for other texts.
std::optional<std::array<uint8_t, 32>> parsePublicText(std::string_view text);
// The same for the coordination server's key, "serverpub:" and 64 hex digits.
std::string serverPublicText(const std::array<uint8_t, 32>& publicKey);
std::optional<std::array<uint8_t, 32>> parseServerPublicText(std::string_view text);

// Loads <stateDir>/node.key, or creates it (and the directory, mode 0700)
// when missing. A file that exists but does not hold a key is an error,
// never silently replaced: that would change the node's identity.
Result<NodeKey> loadOrCreateNodeKey(const std::string& stateDir, const LogFn& warn);
// The coordination server's key, <dir>/server.key ("kvmesh-server-key " and
// 64 hex digits), alike.
Result<NodeKey> loadOrCreateServerKey(const std::string& dir, const LogFn& warn);

// The prefix and the first 8 hex digits of a public text form ("nodepub:"
// or "serverpub:"); other texts are returned as they are.
std::string shortKey(std::string_view publicText);

}  // namespace meshnode
