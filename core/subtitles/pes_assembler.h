// The packet walk and PES assembly shared by the subtitle and teletext
// sessions: transport-stream bytes of any length and alignment in, whole
// PES packets of one PID out.
//
// Bounds contract: the tail kept between feeds is shorter than one packet;
// a PES under assembly is dropped once it holds more than kMaxPesBytes
// (a declared PES_packet_length ends a PES at 65541 bytes; the bound only
// stops a PES of undeclared length that never meets a unit start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ts/packet.h"
#include "ts/packet_walk.h"

namespace subtitles {

inline constexpr size_t kTsPacket = ts::kPacketSize;
inline constexpr size_t kMaxPesBytes = size_t(4) << 20;

class PesAssembler {
public:
    using Sink = std::function<void(std::vector<uint8_t>&& pes)>;

    explicit PesAssembler(uint16_t pid) : pid_(pid) {}

    // Walks the kept tail followed by `data`: bytes without a sync byte are
    // skipped one at a time, packets of other PIDs or without payload are
    // ignored, and every PES that a unit start ends, that reaches its
    // declared length, or (with `flush`) that is under assembly at the end
    // goes to `done`, whether complete or not.
    void feed(std::span<const uint8_t> data, bool flush, const Sink& done);

    size_t carried() const { return walk_.carried(); }
    size_t assembling() const { return pes_.size(); }

private:
    void packet(const uint8_t* p, const Sink& done);
    void finish(const Sink& done);

    uint16_t pid_;
    ts::PacketWalk walk_;         // keeps the tail of the last input, shorter than a packet
    std::vector<uint8_t> pes_;    // PES under assembly; empty when none
    size_t startChunk_ = 0;       // payload bytes of the unit-start packet of pes_
};

// The header fields of a PES packet that both decoders read.
struct PesHeader {
    bool valid = false;      // at least 9 bytes, starting 00 00 01
    size_t payloadStart = 0; // 9 + PES_header_data_length
    uint16_t declaredLength = 0;
    bool hasPts = false;
    int64_t pts = -1;        // 33 bits, 90 kHz
};
// Reads the fixed header and, when the PES is longer than 13 bytes and
// flags one, the PTS (marker bits ignored).
PesHeader readPesHeader(std::span<const uint8_t> pes);

}  // namespace subtitles
