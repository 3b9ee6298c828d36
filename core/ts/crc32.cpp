#include "ts/crc32.h"

#include <array>

namespace ts {
namespace {

// Built on first use; a function-local static is initialised exactly once
// even when several threads get here together.
const std::array<uint32_t, 256>& table() {
    static const std::array<uint32_t, 256> t = [] {
        std::array<uint32_t, 256> r{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            r[i] = c;
        }
        return r;
    }();
    return t;
}

}  // namespace

uint32_t crc32Mpeg2(const uint8_t* data, size_t len, uint32_t crc) {
    const auto& t = table();
    for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

}  // namespace ts
