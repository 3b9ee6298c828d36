#include "ts/pid_tap.h"

#include <algorithm>
#include <cstring>

namespace ts {

bool PidTap::counts(PacketRef p) const {
    if (packetPid(p) != pid_ || !hasPayload(p)) return false;
    size_t start = 4;
    if (hasAdaptation(p)) {
        uint8_t afLength = adaptationLength(p);
        if (afLength > 182) return false;
        if (afLength >= 175) return true;
        start = 5 + size_t(afLength);
    }
    if (!unitStart(p)) return true;
    // At least 9 payload bytes remain here, so the PES header fields read
    // below lie inside the packet.
    std::span<const uint8_t> payload = std::span<const uint8_t>(p).subspan(start);
    if (payload[0] != 0x00 || payload[1] != 0x00 || payload[2] != 0x01) return true;
    size_t pesLength = size_t(payload[4]) << 8 | payload[5];
    size_t headerDataLength = payload[8];
    if (pesLength != 0) return pesLength > headerDataLength + 3;
    return 9 + headerDataLength < payload.size();
}

bool PidTap::feed(std::span<const uint8_t> chunk) {
    const size_t carried = carry_.size();
    const size_t total = carried + chunk.size();
    if (total < kPacketSize) {
        carry_.insert(carry_.end(), chunk.begin(), chunk.end());
        return false;
    }

    bool hit = false;
    size_t d = 0;  // position in carry followed by chunk
    if (carried > 0) {
        bool stitched = false;
        while (d < carried && total - d >= kPacketSize) {
            if (carry_[d] != syncByte_) {
                const void* next = std::memchr(carry_.data() + d + 1, syncByte_, carried - d - 1);
                d = next ? size_t(static_cast<const uint8_t*>(next) - carry_.data()) : carried;
                continue;
            }
            if (!stitched) {
                // A packet that starts in the carry needs at most 187 bytes
                // of the chunk, so only those are stitched on.
                stitch_.assign(carry_.begin(), carry_.end());
                stitch_.insert(stitch_.end(), chunk.begin(),
                               chunk.begin() + long(std::min(chunk.size(), kPacketSize - 1)));
                stitched = true;
            }
            if (!hit) hit = counts(PacketRef(stitch_.data() + d, kPacketSize));
            d += kPacketSize;
        }
        if (d < carried) {  // the walk stopped inside the carry
            carry_.erase(carry_.begin(), carry_.begin() + long(d));
            carry_.insert(carry_.end(), chunk.begin(), chunk.end());
            return hit;
        }
    }

    size_t at = d - carried;
    const size_t n = chunk.size();
    while (n - at >= kPacketSize) {
        if (chunk[at] != syncByte_) {
            const void* next = std::memchr(chunk.data() + at + 1, syncByte_, n - at - 1);
            at = next ? size_t(static_cast<const uint8_t*>(next) - chunk.data()) : n;
            continue;
        }
        if (!hit) hit = counts(PacketRef(chunk.data() + at, kPacketSize));
        at += kPacketSize;
    }
    carry_.assign(chunk.begin() + long(std::min(at, n)), chunk.end());
    return hit;
}

}  // namespace ts
