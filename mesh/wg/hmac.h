// HMAC (RFC 2104) and HKDF (RFC 5869) over any hash shaped like
// Blake2s256: a default-constructible context with kBlockSize, a Digest
// array type, update() and final().
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rpc/sha256.h"

namespace wg {

template <class Hash>
typename Hash::Digest hmac(std::span<const uint8_t> key, std::span<const uint8_t> message) {
    using Digest = typename Hash::Digest;
    uint8_t block[Hash::kBlockSize] = {};
    if (key.size() > Hash::kBlockSize) {
        Hash h;
        h.update(key.data(), key.size());
        Digest d = h.final();
        std::copy(d.begin(), d.end(), block);
        rpc::secureZero(d.data(), d.size());
    } else {
        std::copy(key.begin(), key.end(), block);
    }
    uint8_t pad[Hash::kBlockSize];
    for (size_t i = 0; i < Hash::kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    Hash inner;
    inner.update(pad, sizeof pad);
    inner.update(message.data(), message.size());
    Digest innerDigest = inner.final();
    for (size_t i = 0; i < Hash::kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
    Hash outer;
    outer.update(pad, sizeof pad);
    outer.update(innerDigest.data(), innerDigest.size());
    rpc::secureZero(block, sizeof block);
    rpc::secureZero(pad, sizeof pad);
    rpc::secureZero(innerDigest.data(), innerDigest.size());
    return outer.final();
}

// HKDF-Extract: the pseudorandom key from a salt and input keying material.
template <class Hash>
typename Hash::Digest hkdfExtract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
    return hmac<Hash>(salt, ikm);
}

// HKDF-Expand: `out.size()` bytes (at most 255 digests) from the
// pseudorandom key and the context `info`.
template <class Hash>
void hkdfExpand(std::span<const uint8_t> prk, std::span<const uint8_t> info, std::span<uint8_t> out) {
    using Digest = typename Hash::Digest;
    std::vector<uint8_t> input;
    Digest t{};
    size_t tLen = 0, done = 0;
    for (uint8_t counter = 1; done < out.size() && counter != 0; ++counter) {
        input.assign(t.begin(), t.begin() + tLen);
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(counter);
        t = hmac<Hash>(prk, input);
        tLen = t.size();
        size_t n = std::min(out.size() - done, t.size());
        std::copy_n(t.begin(), n, out.begin() + done);
        done += n;
    }
    rpc::secureZero(input.data(), input.size());
    rpc::secureZero(t.data(), t.size());
}

}  // namespace wg
