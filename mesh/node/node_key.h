// The stand-in node's identity: a random 32-byte private key kept in the
// state directory (file "node.key", mode 0600) and the public text form
// that the coordination server knows the node by. The key never leaves
// this file's functions except as its public form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "node.h"

namespace meshnode {

constexpr char kNodeKeyFile[] = "node.key";
constexpr char kPublicKeyPrefix[] = "nodepub:";

struct NodeKey {
    std::array<uint8_t, 32> privateKey{};
    ~NodeKey();  // wipes the key

    std::string publicText() const;  // "nodepub:" and 64 hex digits
};

// The public text form of a 32-byte value: "nodepub:" and its 64 hex digits.
// The node derives its own from its key; the coordination server makes up
// those of the peers it pretends to have.
std::string publicTextOf(const std::array<uint8_t, 32>& value);

// Loads <stateDir>/node.key, or creates it (and the directory, mode 0700)
// when missing. A file that exists but does not hold a key is an error,
// never silently replaced: that would change the node's identity.
Result<NodeKey> loadOrCreateNodeKey(const std::string& stateDir, const LogFn& warn);

// "nodepub:" and the first 8 hex digits of a public text form; other texts
// are returned as they are.
std::string shortKey(std::string_view publicText);

}  // namespace meshnode
