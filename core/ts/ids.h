// The table ids, PIDs and descriptor tags that korvane-core's parsers test by
// number (ISO/IEC 13818-1, EN 300 468), named once. korvane-si's own names
// (si/ids.h) start from these.
#pragma once

#include <cstdint>

namespace ts {

namespace pid {
inline constexpr uint16_t kPat = 0x0000;
inline constexpr uint16_t kCat = 0x0001;
inline constexpr uint16_t kNit = 0x0010;
inline constexpr uint16_t kSdt = 0x0011;  // SDT and BAT
inline constexpr uint16_t kEit = 0x0012;
inline constexpr uint16_t kTdt = 0x0014;  // TDT and TOT
inline constexpr uint16_t kNull = 0x1FFF;
}  // namespace pid

namespace table {
inline constexpr uint8_t kPat = 0x00;
inline constexpr uint8_t kCat = 0x01;
inline constexpr uint8_t kPmt = 0x02;
}  // namespace table

namespace streamType {
inline constexpr uint8_t kPrivateData = 0x06;  // PES private data: the descriptors tell the codec
}  // namespace streamType

namespace tag {
inline constexpr uint8_t kCa = 0x09;
inline constexpr uint8_t kIso639Language = 0x0A;
inline constexpr uint8_t kPrivateDataIndicator = 0x0F;
inline constexpr uint8_t kVbiTeletext = 0x46;
inline constexpr uint8_t kTeletext = 0x56;
inline constexpr uint8_t kSubtitling = 0x59;
inline constexpr uint8_t kAc3 = 0x6A;
inline constexpr uint8_t kApplicationSignalling = 0x6F;
inline constexpr uint8_t kEnhancedAc3 = 0x7A;
inline constexpr uint8_t kAac = 0x7C;
inline constexpr uint8_t kExtension = 0x7F;  // its first byte is a tag_extension
}  // namespace tag

namespace tagExtension {
inline constexpr uint8_t kSupplementaryAudio = 0x06;
inline constexpr uint8_t kAc4 = 0x15;
}  // namespace tagExtension

}  // namespace ts
