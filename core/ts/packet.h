// Header fields of one whole 188-byte transport packet. Every accessor reads
// only the fixed header bytes (offsets 0-5), so a PacketRef is all the bounds
// a caller must guarantee.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ts/ids.h"

namespace ts {

inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint16_t kNullPid = pid::kNull;
inline constexpr size_t kPidCount = 8192;

using Bytes = std::vector<uint8_t>;
using PacketRef = std::span<const uint8_t, kPacketSize>;

inline PacketRef packetAt(std::span<const uint8_t> packets, size_t offset) {
    return PacketRef(packets.data() + offset, kPacketSize);
}

inline bool transportError(PacketRef p) { return (p[1] & 0x80) != 0; }
inline bool unitStart(PacketRef p) { return (p[1] & 0x40) != 0; }
inline uint16_t packetPid(PacketRef p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }
// transport_scrambling_control is not 00.
inline bool scrambled(PacketRef p) { return (p[3] & 0xC0) != 0; }
inline bool hasAdaptation(PacketRef p) { return (p[3] & 0x20) != 0; }
inline bool hasPayload(PacketRef p) { return (p[3] & 0x10) != 0; }
inline uint8_t continuityOf(PacketRef p) { return p[3] & 0x0F; }
// adaptation_field_length; meaningful only when hasAdaptation().
inline uint8_t adaptationLength(PacketRef p) { return p[4]; }
// The most adaptation_field_length can be in a packet that also carries
// payload (the pointer_field or one byte of a PES packet).
inline constexpr uint8_t kMaxAdaptationWithPayload = 182;

// Offset of the payload, or 0 when the packet carries none or its adaptation
// field claims more than a packet with payload can hold.
inline size_t payloadOffset(PacketRef p) {
    if (!hasPayload(p)) return 0;
    if (!hasAdaptation(p)) return 4;
    if (adaptationLength(p) > kMaxAdaptationWithPayload) return 0;
    return 5 + size_t(adaptationLength(p));
}

}  // namespace ts
