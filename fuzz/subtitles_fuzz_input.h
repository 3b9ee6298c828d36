// Fuzz inputs of the subtitle and teletext sessions. The first byte picks
// how the rest is read: as raw transport-stream bytes cut into chunks
// (ts_fuzz_input.h), or as a list of pieces, each two bytes of length and
// then its bytes, that the target wraps into PES packets on the session's
// PID, so that the fuzzer reaches segments and packets without first having
// to find valid transport packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tsbuild.h"

namespace fuzzsub {

inline constexpr uint16_t kPid = 0x0105;

inline std::vector<std::span<const uint8_t>> pieces(std::span<const uint8_t> input) {
    std::vector<std::span<const uint8_t>> out;
    while (input.size() >= 2) {
        size_t n = std::min(input.size() - 2, size_t(input[0]) << 8 | input[1]);
        out.push_back(input.subspan(2, n));
        input = input.subspan(2 + n);
    }
    return out;
}

// The transport packets of one PES (stream_id 0xBD) with `payload`.
inline tsbuild::Bytes pesPackets(std::span<const uint8_t> payload, int64_t pts, uint8_t& continuity,
                                 uint8_t headerDataLength = 0) {
    tsbuild::PesOptions o;
    o.pts = pts;
    o.headerDataLength = headerDataLength;
    o.dataAlignment = true;
    return tsbuild::packetizePes(kPid, continuity, tsbuild::pes(0xBD, tsbuild::Bytes(payload.begin(), payload.end()), o));
}

// Writes `head` followed by length-prefixed pieces (for seed files).
inline tsbuild::Bytes joinPieces(std::initializer_list<uint8_t> head, const std::vector<tsbuild::Bytes>& pieces) {
    tsbuild::Bytes out(head);
    for (const tsbuild::Bytes& p : pieces) {
        out.push_back(uint8_t(p.size() >> 8));
        out.push_back(uint8_t(p.size()));
        tsbuild::append(out, p);
    }
    return out;
}

}  // namespace fuzzsub
