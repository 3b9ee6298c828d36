// HMAC-SHA-256 (RFC 2104, block size 64).
#pragma once

#include <string_view>

#include "rpc/sha256.h"

namespace rpc {

// A key prepared once: the inner and outer pad states are absorbed up front,
// so each tag costs only the message and two finishing blocks. The states are
// key material and are wiped with the object.
class HmacKey {
public:
    HmacKey(const void* key, size_t len);
    explicit HmacKey(std::string_view key) : HmacKey(key.data(), key.size()) {}

    // Tag over the concatenation of `prefix` and `data`.
    Digest tag(std::string_view prefix, std::string_view data) const;
    Digest tag(std::string_view data) const { return tag({}, data); }

private:
    Sha256 inner_;
    Sha256 outer_;
};

Digest hmacSha256(std::string_view key, std::string_view data);

// Compares every byte, accumulating differences, so the time taken does not
// reveal where two tags first differ.
bool equalConstantTime(std::string_view a, std::string_view b);

}  // namespace rpc
