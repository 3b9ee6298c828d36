/*
 * Tests the packets that the walker cuts from a chunk until one carries data beyond a PES header,
 * then walks on untested so that the carried tail stays right.
 */
#include "ts/pid_tap.h"


namespace ts {

bool PidTap::counts(PacketRef p) const {
    if (packetPid(p) != pid_ || !hasPayload(p)) return false;
    size_t start = 4;
    if (hasAdaptation(p)) {
        uint8_t afLength = adaptationLength(p);
        if (afLength > kMaxAdaptationWithPayload) return false;
        // Length 175 leaves 188 - 5 - 175 = 8 payload bytes, too few for the header fields read
        // below.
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
    // The length also covers two flag bytes and the header length byte: with 5 header bytes, 8
    // means no data and 9 means one byte.
    if (pesLength != 0) return pesLength > headerDataLength + 3;
    return 9 + headerDataLength < payload.size();
}

bool PidTap::feed(std::span<const uint8_t> chunk) {
    bool hit = false;
    walk_.feed(chunk, [&](PacketRef p) { hit = hit || counts(p); });
    return hit;
}

}  // namespace ts
