/*
 * Computes HMAC-SHA256 with the key work done once: the constructor feeds the padded key into two
 * hash states, and tag() continues from copies of them, so one key serves many messages.
 */
#include "rpc/hmac.h"

#include <cstring>

namespace rpc {

HmacKey::HmacKey(const void* key, size_t len) {
    uint8_t block[64] = {};
    // Keys over 64 bytes are replaced by their digest; shorter ones are zero-filled to the block.
    if (len > 64) {
        Digest d = sha256(key, len);
        std::memcpy(block, d.data(), d.size());
        secureZero(d.data(), d.size());
    } else if (len) {
        std::memcpy(block, key, len);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    inner_.update(pad, 64);
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
    outer_.update(pad, 64);
    secureZero(pad, sizeof pad);
    secureZero(block, sizeof block);
}

Digest HmacKey::tag(std::string_view prefix, std::string_view data) const {
    Sha256 in = inner_;
    in.update(prefix);
    in.update(data);
    Digest innerDigest = in.final();
    Sha256 out = outer_;
    out.update(innerDigest.data(), innerDigest.size());
    secureZero(innerDigest.data(), innerDigest.size());
    return out.final();
}

Digest hmacSha256(std::string_view key, std::string_view data) {
    return HmacKey(key).tag(data);
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered over the full length, so timing does not show where the first
    // mismatch lies.
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

}  // namespace rpc
