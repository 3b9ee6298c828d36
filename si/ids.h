// The table ids, PIDs and descriptor tags that korvane-si's parsers test by
// number (ISO/IEC 13818-1, EN 300 468, TS 102 809, ATSC A/65), named once.
// The names korvane-core shares (ts/ids.h) are reached through these
// namespaces too: si::tag::kSubtitling is ts::tag::kSubtitling.
#pragma once

#include <cstdint>

#include "ts/ids.h"

namespace si {

namespace pid {
using namespace ts::pid;
inline constexpr uint16_t kAlternateNit = 0x0F00;  // network tables of some satellite operators
inline constexpr uint16_t kAlternateSdt = 0x0F01;  // their SDT other and BAT
inline constexpr uint16_t kAtscBase = 0x1FFB;      // MGT, VCT and STT
}  // namespace pid

namespace table {
using namespace ts::table;
inline constexpr uint8_t kNitActual = 0x40;
inline constexpr uint8_t kNitOther = 0x41;
inline constexpr uint8_t kSdtActual = 0x42;
inline constexpr uint8_t kSdtOther = 0x46;
inline constexpr uint8_t kBat = 0x4A;
inline constexpr uint8_t kEitPresentFollowing = 0x4E;  // actual; the first EIT table_id
inline constexpr uint8_t kEitPresentFollowingOther = 0x4F;
inline constexpr uint8_t kEitScheduleOtherFirst = 0x60;
inline constexpr uint8_t kEitLast = 0x6F;
inline constexpr uint8_t kTdt = 0x70;
inline constexpr uint8_t kTot = 0x73;
inline constexpr uint8_t kAit = 0x74;
inline constexpr uint8_t kMgt = 0xC7;
inline constexpr uint8_t kTvct = 0xC8;
inline constexpr uint8_t kCvct = 0xC9;
inline constexpr uint8_t kAtscEit = 0xCB;
inline constexpr uint8_t kEtt = 0xCC;
inline constexpr uint8_t kStt = 0xCD;
}  // namespace table

namespace streamType {
using namespace ts::streamType;
}  // namespace streamType

namespace tag {
using namespace ts::tag;
inline constexpr uint8_t kNetworkName = 0x40;
inline constexpr uint8_t kServiceList = 0x41;
inline constexpr uint8_t kSatelliteDelivery = 0x43;
inline constexpr uint8_t kCableDelivery = 0x44;
inline constexpr uint8_t kBouquetName = 0x47;
inline constexpr uint8_t kService = 0x48;
inline constexpr uint8_t kLinkage = 0x4A;
inline constexpr uint8_t kShortEvent = 0x4D;
inline constexpr uint8_t kExtendedEvent = 0x4E;
inline constexpr uint8_t kContent = 0x54;
inline constexpr uint8_t kParentalRating = 0x55;
inline constexpr uint8_t kLocalTimeOffset = 0x58;
inline constexpr uint8_t kTerrestrialDelivery = 0x5A;
inline constexpr uint8_t kPrivateDataSpecifier = 0x5F;
inline constexpr uint8_t kFrequencyList = 0x62;
inline constexpr uint8_t kDataBroadcastId = 0x66;
inline constexpr uint8_t kCellList = 0x6C;
inline constexpr uint8_t kContentIdentifier = 0x76;
inline constexpr uint8_t kS2SatelliteDelivery = 0x79;
inline constexpr uint8_t kLogicalChannel = 0x83;            // under a private data specifier
inline constexpr uint8_t kHdSimulcastLogicalChannel = 0x88;  // likewise
inline constexpr uint8_t kSkyChannel = 0xB1;                 // BSkyB's, in its bouquets
inline constexpr uint8_t kFreesatChannel = 0xD3;             // Freesat's, in its bouquets
inline constexpr uint8_t kDataComponent = 0xFD;              // ISDB
}  // namespace tag

namespace tagExtension {
using namespace ts::tagExtension;
inline constexpr uint8_t kT2Delivery = 0x04;
inline constexpr uint8_t kTargetRegion = 0x09;
inline constexpr uint8_t kC2Delivery = 0x0D;
inline constexpr uint8_t kS2xSatelliteDelivery = 0x17;
}  // namespace tagExtension

// What the ATSC master guide table says a PID carries (table_type).
namespace mgtType {
inline bool isEit(int type) { return type >= 0x0100 && type <= 0x017F; }
inline bool isEtt(int type) { return type == 0x0004 || (type >= 0x0200 && type <= 0x027F); }  // channel or event ETT
}  // namespace mgtType

// The descriptors of an AIT have a tag space of their own (TS 102 809).
namespace aitTag {
inline constexpr uint8_t kApplicationName = 0x01;
inline constexpr uint8_t kTransportProtocol = 0x02;
inline constexpr uint8_t kApplicationIcons = 0x0B;
inline constexpr uint8_t kSimpleApplicationLocation = 0x15;
inline constexpr uint8_t kApplicationUsage = 0x16;
}  // namespace aitTag

}  // namespace si
