// Codec and kind of an elementary stream by its stream_type alone, as both
// programs classify PMT entries before looking at descriptors.
#pragma once

#include <cstdint>

namespace ts {

struct StreamTypeClass {
    const char* codec;  // empty when the stream_type alone does not tell
    const char* kind;
};

inline StreamTypeClass classifyStreamType(uint8_t type) {
    switch (type) {
        case 0x01: return {"mpeg1", "video"};
        case 0x02: return {"mpeg2", "video"};
        case 0x03:
        case 0x04: return {"mp2", "audio"};
        case 0x05:
        case 0x0B:
        case 0x0C:
        case 0x0D: return {"data", "data"};
        case 0x0F: return {"aac", "audio"};
        case 0x10: return {"mpeg4", "video"};
        case 0x11: return {"heaac", "audio"};
        case 0x1B: return {"h264", "video"};
        case 0x24: return {"hevc", "video"};
        case 0x81: return {"ac3", "audio"};
        case 0x87: return {"eac3", "audio"};
        default: return {"", "data"};
    }
}

}  // namespace ts
