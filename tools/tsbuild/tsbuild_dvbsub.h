// DVB bitmap subtitle payloads: the segments of a display set and the
// run-length coded pixel blocks of an object, ready to be wrapped in a PES
// (stream_id 0xBD) with tsbuild::pes.
#pragma once

#include <cstdint>
#include <vector>

#include "tsbuild.h"

namespace tsbuild::dvbsub {

// One segment: sync byte 0x0F, type, page_id, length, data.
Bytes segment(uint8_t type, uint16_t pageId, const Bytes& data);

struct PageRegion {
    uint8_t regionId;
    uint16_t x;
    uint16_t y;
};
// pageState: 0 normal case, 1 acquisition point, 2 mode change.
Bytes pageComposition(uint16_t pageId, uint8_t timeoutSeconds, uint8_t version, uint8_t pageState,
                      const std::vector<PageRegion>& regions);

struct RegionObject {
    uint16_t objectId;
    uint16_t x;  // relative to the region
    uint16_t y;
};
struct Region {
    uint8_t regionId = 0;
    uint8_t version = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 2;  // coded depth: 1 = 2-bit, 2 = 4-bit, 3 = 8-bit
    uint8_t clutId = 0;
    bool fill = false;
    uint8_t fillCode = 0;  // pixel code used for the depth's fill field
    std::vector<RegionObject> objects;
};
Bytes regionComposition(uint16_t pageId, const Region& region);

struct ClutEntry {
    uint8_t id;
    uint8_t y, cr, cb, t;       // full range; t 0 is opaque
    uint8_t tables = 0xE0;      // 0x80 2-bit, 0x40 4-bit, 0x20 8-bit table
    bool fullRange = true;      // false: Y 6 bits, Cr/Cb 4 bits, T 2 bits (values are shifted down)
};
Bytes clutDefinition(uint16_t pageId, uint8_t clutId, uint8_t version, const std::vector<ClutEntry>& entries);

// Pixel rows of one field (every other line of the object) coded as pixel
// code strings of the given depth in bits (2, 4 or 8), each row ending with
// end_of_object_line.
Bytes pixelBlock(int bitsPerPixel, const std::vector<std::vector<uint8_t>>& rows);
// An object of pixel codes: the even rows become the top field, the odd
// rows the bottom field.
Bytes objectData(uint16_t pageId, uint16_t objectId, uint8_t version, int bitsPerPixel,
                 const std::vector<std::vector<uint8_t>>& pixels);
// An object from ready-made field blocks (an empty bottom block repeats the top).
Bytes objectDataBlocks(uint16_t pageId, uint16_t objectId, uint8_t version, const Bytes& topField,
                       const Bytes& bottomField);

Bytes displayDefinition(uint16_t pageId, uint8_t version, uint16_t width, uint16_t height);
Bytes endOfDisplaySet(uint16_t pageId);

// The PES data field: data_identifier 0x20, subtitle_stream_id 0, the
// segments, and the end marker 0xFF.
Bytes pesData(const std::vector<Bytes>& segments);

}  // namespace tsbuild::dvbsub
