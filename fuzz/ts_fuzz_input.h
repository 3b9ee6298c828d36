// Splits a fuzz input into a chunk sequence: the first 8 bytes give a cycle
// of chunk sizes (1 to 766 bytes), the rest is the stream, so that the fuzzer
// steers both the bytes and where they are cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzzts {

inline std::vector<std::span<const uint8_t>> chunks(std::span<const uint8_t> input, size_t header = 8) {
    std::vector<std::span<const uint8_t>> out;
    if (input.size() < header) return out;
    std::span<const uint8_t> sizes = input.first(header);
    std::span<const uint8_t> rest = input.subspan(header);
    for (size_t i = 0; !rest.empty(); ++i) {
        size_t n = std::min(rest.size(), size_t(sizes[i % header]) * 3 + 1);
        out.push_back(rest.first(n));
        rest = rest.subspan(n);
    }
    return out;
}

// Aborts unless `packets` is whole packets that each start with `sync`.
inline void checkPackets(std::span<const uint8_t> packets, uint8_t sync = 0x47) {
    if (packets.size() % 188 != 0) __builtin_trap();
    for (size_t i = 0; i < packets.size(); i += 188)
        if (packets[i] != sync) __builtin_trap();
}

}  // namespace fuzzts
