// Re-frames a byte stream that arrives in chunks of any size and alignment
// into whole 188-byte packets. A packet start is trusted once two sync bytes
// lie 188 bytes apart; after that the framer stays in step until a byte other
// than the sync byte turns up where a packet should begin.
//
// korvane-si frames differently on purpose (si::Scanner::frame): it accepts
// the last packet of a chunk on its own sync byte, because it reads a
// recording to its end where no successor will confirm it. Here such a
// packet waits for the next chunk: a live consumer passes packets on and
// must not pass a false one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ts/packet.h"

namespace ts {

class PacketFramer {
public:
    explicit PacketFramer(uint8_t syncByte = 0x47) : syncByte_(syncByte) { carry_.reserve(kPacketSize); }

    // Reads exactly `chunk`. Returns whole packets, each starting with the
    // sync byte, back to back (empty when the chunk completes none). The
    // range points into the chunk itself or into the framer's own scratch:
    // it stays valid until the next call, and no longer than the chunk.
    // Bytes that may still begin a packet (at most 188) are carried over.
    std::span<const uint8_t> frame(std::span<const uint8_t> chunk);
    // The same packets as frame() in up to two ranges, one after the other,
    // so that a chunk need not be copied to join it to the bytes carried
    // over: only the packet that they begin is.
    std::array<std::span<const uint8_t>, 2> frameParts(std::span<const uint8_t> chunk);

    uint64_t skipped() const { return skipped_; }
    bool locked() const { return locked_; }
    bool accepted() const { return accepted_; }
    size_t carried() const { return carry_.size(); }

private:
    struct Run {
        size_t begin;
        size_t end;
    };
    struct Runs;
    size_t scan(Runs& runs, size_t d, size_t stop, std::span<const uint8_t> beyond = {});

    uint64_t skipped_ = 0;
    Bytes carry_;
    Bytes joined_;
    Bytes runs_;
    Bytes stitched_;
    uint8_t syncByte_;
    bool locked_ = false;
    bool accepted_ = false;
};

}  // namespace ts
