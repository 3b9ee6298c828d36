// The scanner: finds packets in an unaligned byte stream, assembles the
// sections of the PIDs the tables want, and keeps what the tables say.
//
// Its framing differs on purpose from korvane-core's ts::PacketFramer. Here
// a sync byte counts when the next one follows 188 bytes later, or when
// fewer than two packets are left in the chunk: the tool reads a recording
// to its end, and the last packet has no successor to confirm it. The
// core's framer carries such a packet over until the next chunk confirms
// it, because a live consumer passes packets on and must not pass a false
// one; it also stays in step once locked, where this walk checks every
// packet afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "demux.h"
#include "state.h"

namespace si {

class Scanner {
public:
    explicit Scanner(bool eitMode);

    // Consumes one chunk of input: any [data, data + size), size may be 0.
    // Bytes that do not yet make a packet wait for the next chunk.
    void feed(const uint8_t* data, size_t size);

    bool eitMode() const { return eitMode_; }
    uint64_t packetCount() const { return packetCount_; }
    const SectionDemux& demux() const { return *demux_; }
    const SiState& state() const { return state_; }
    bool isComplete(bool nitRequested) const;
    bool isAitComplete() const;

private:
    // Walks the packets of buf and hands those of subscribed PIDs to the
    // demux; returns how many bytes were consumed.
    size_t frame(const uint8_t* buf, size_t size);
    void onSection(uint16_t pid, const std::vector<uint8_t>& section);
    void subscribeWanted();

    bool eitMode_;
    std::vector<uint8_t> carry_;
    std::unique_ptr<SectionDemux> demux_;
    uint64_t packetCount_ = 0;
    SiState state_;
};

}  // namespace si
