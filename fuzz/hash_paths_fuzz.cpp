// Each fast path against the portable one on the same bytes: the carry-less
// CRC-32/MPEG-2 against slicing-by-8, the SHA-extension compression against
// the portable rounds. Byte 0 picks the misalignment, bytes 1-4 the CRC's
// starting register and the chaining words; the rest is the data. Paths this
// CPU lacks are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/sha256_paths.h"
#include "ts/crc32_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t offset = data[0] % 16;
    const uint32_t seed = uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4];
    data += 5;
    size -= 5;
    // The data ends exactly where its allocation ends, so a read past it is
    // caught by the address sanitizer.
    std::vector<uint8_t> buf(offset + size);
    if (size) std::memcpy(buf.data() + offset, data, size);
    const uint8_t* p = buf.data() + offset;

    if (auto fast = ts::crc32paths::carryless())
        if (fast(p, size, seed) != ts::crc32paths::slicing8(p, size, seed)) std::abort();

    if (auto fast = rpc::sha256paths::shaExtensions()) {
        uint32_t a[8], b[8];
        for (uint32_t i = 0; i < 8; ++i) a[i] = b[i] = seed * 0x9E3779B9u + i * 0x7F4A7C15u;
        fast(a, p, size / 64);
        rpc::sha256paths::portable(b, p, size / 64);
        if (std::memcmp(a, b, sizeof a) != 0) std::abort();
    }
    return 0;
}
