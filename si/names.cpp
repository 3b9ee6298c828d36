/*
 * Maps numeric codes to names through two stateless lookups that return string literals, so
 * callers never free a result.
 */
#include "names.h"

namespace si {

const char* serviceTypeName(uint8_t type) {
    switch (type) {
        case 0x01: return "tv";
        case 0x02:
        case 0x0A: return "radio";
        case 0x0C: return "data";
        case 0x11: return "tv-hd-mpeg2";
        case 0x16: return "tv-sd-h264";
        case 0x19: return "tv-hd-h264";
        case 0x1F: return "tv-hevc";
        default: return "other";
    }
}

const char* caSystemName(uint16_t id) {
    if (id == 0x4AE0 || id == 0x4AE1) return "DRE-Crypt";
    if (id >= 0x5601 && id <= 0x5604) return "Verimatrix";
    // From here the high byte alone decides: 0x1702 >> 8 is 0x17, which gives BetaCrypt. The tests
    // above cover only part of their high byte, so 0x4AE2 matches nothing and ends as nullptr.
    switch (id >> 8) {
        case 0x01: return "MediaGuard";
        case 0x05: return "Viaccess";
        case 0x06: return "Irdeto";
        case 0x07: return "DigiCipher 2";
        case 0x09: return "VideoGuard";
        case 0x0B: return "Conax";
        case 0x0D: return "Cryptoworks";
        case 0x0E: return "PowerVu";
        case 0x17: return "BetaCrypt";
        case 0x18: return "Nagravision";
        case 0x26: return "BISS";
        default: return nullptr;
    }
}

}  // namespace si
