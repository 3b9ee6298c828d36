// SHA-256 (FIPS 180-4). Streaming context plus a one-shot helper. The block
// compression runs on the CPU's SHA extensions where it has them
// (rpc/sha256_paths.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rpc {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();  // wipes the state: contexts may have absorbed key material
    Sha256(const Sha256&) = default;
    Sha256& operator=(const Sha256&) = default;

    void update(const void* data, size_t len);
    void update(std::string_view s) { update(s.data(), s.size()); }
    // Finishes the context; it must not be updated afterwards.
    Digest final();

private:
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

Digest sha256(const void* data, size_t len);
inline Digest sha256(std::string_view s) { return sha256(s.data(), s.size()); }

// Overwrites memory in a way the optimiser may not drop.
void secureZero(void* p, size_t len);

}  // namespace rpc
