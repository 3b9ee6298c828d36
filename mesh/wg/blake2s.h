// BLAKE2s (RFC 7693): the hash with any output length from 1 to 32 bytes,
// plain or keyed (a key of up to 32 bytes), fed in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wg {

class Blake2s {
public:
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kMaxOutput = 32;
    static constexpr size_t kMaxKey = 32;

    // outLen is clamped to 1..32; a key longer than 32 bytes is cut.
    explicit Blake2s(size_t outLen = kMaxOutput, std::span<const uint8_t> key = {});
    ~Blake2s();  // wipes the state: it may have absorbed key material
    Blake2s(const Blake2s&) = default;
    Blake2s& operator=(const Blake2s&) = default;

    void update(const void* data, size_t len);
    void update(std::span<const uint8_t> data) { update(data.data(), data.size()); }
    // Writes outLen bytes; the context must not be used afterwards.
    void final(uint8_t* out);

private:
    void compress(const uint8_t* block, bool last);

    uint32_t h_[8];
    uint64_t total_ = 0;
    uint8_t buf_[kBlockSize];
    size_t buffered_ = 0;
    size_t outLen_;
};

// The 32-byte hash in the shape the HMAC template expects.
struct Blake2s256 {
    static constexpr size_t kBlockSize = Blake2s::kBlockSize;
    using Digest = std::array<uint8_t, 32>;
    Blake2s h{32};
    void update(const void* data, size_t len) { h.update(data, len); }
    Digest final() {
        Digest d;
        h.final(d.data());
        return d;
    }
};

}  // namespace wg
