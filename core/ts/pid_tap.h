// Watches one PID and tells, per chunk, whether it carried payload data:
// packets that hold nothing but a PES header (or stuffing) do not count, so
// an idle subtitle or data PID stays silent.
#pragma once

#include <cstdint>
#include <span>

#include "ts/packet.h"
#include "ts/packet_walk.h"

namespace ts {

class PidTap {
public:
    explicit PidTap(uint16_t pid, uint8_t syncByte = kSyncByte) : pid_(pid & 0x1FFF), walk_(syncByte) {}

    // Takes a chunk of any size and alignment; true when a packet of the PID
    // completed by this chunk carries payload data. Keeps fewer than 188
    // bytes between calls. No lock is kept: any sync byte with a whole
    // packet after it is taken for a packet start.
    bool feed(std::span<const uint8_t> chunk);

    uint16_t pid() const { return pid_; }

private:
    bool counts(PacketRef packet) const;

    uint16_t pid_;
    PacketWalk walk_;
};

}  // namespace ts
