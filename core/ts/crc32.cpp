#include "ts/crc32.h"

#include <cstdlib>
#include <cstring>

#include "ts/crc32_paths.h"

namespace ts {
namespace {

// slice[0] is the one byte-wise table: the register after shifting i << 24
// eight times through the polynomial. slice[k][i] is the register after the
// byte i followed by k zero bytes, so eight bytes cost eight independent
// lookups instead of a chain of eight.
struct Slices {
    uint32_t slice[8][256];
};

// Built on first use; a function-local static is initialised exactly once
// even when several threads get here together.
const Slices& slices() {
    static const Slices s = [] {
        Slices r{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            r.slice[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) {
                uint32_t c = r.slice[k - 1][i];
                r.slice[k][i] = (c << 8) ^ r.slice[0][c >> 24];
            }
        return r;
    }();
    return s;
}

inline uint32_t loadBigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// An empty value or "0" leaves the choice to the CPU.
bool portableOnly() {
    const char* v = std::getenv("KV_PORTABLE_ONLY");
    return v && *v && std::strcmp(v, "0") != 0;
}

crc32paths::Crc choose() {
    if (!portableOnly())
        if (auto fast = crc32paths::carryless()) return fast;
    return &crc32paths::slicing8;
}

}  // namespace

namespace crc32paths {

uint32_t slicing8(const uint8_t* p, size_t len, uint32_t crc) {
    const auto& t = slices().slice;
    for (; len >= 8; len -= 8, p += 8) {
        const uint32_t hi = crc ^ loadBigEndian32(p);
        const uint32_t lo = loadBigEndian32(p + 4);
        crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
              t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
    }
    for (; len; --len, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

Crc chosen() {
    static const Crc c = choose();
    return c;
}

const char* chosenName() { return chosen() == &slicing8 ? "slicing-by-8" : "clmul"; }

}  // namespace crc32paths

uint32_t crc32Mpeg2(const uint8_t* data, size_t len, uint32_t crc) {
    return crc32paths::chosen()(data, len, crc);
}

}  // namespace ts
