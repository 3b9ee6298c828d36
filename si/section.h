// One good section as the table layer sees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.h"
#include "tracking.h"

namespace si {

struct Section {
    uint16_t pid = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;  // table_id through CRC_32
    LongHeader header;

    // The whole section, CRC_32 included.
    Reader all() const { return Reader(data, size); }
    // The bytes from `offset` up to the CRC_32; empty when offset is past it.
    Reader body(size_t offset) const {
        size_t end = size >= 4 ? size - 4 : 0;
        return offset < end ? Reader(data + offset, end - offset) : Reader();
    }
};

// Reads the long-form header of a section of at least 8 bytes.
inline LongHeader readLongHeader(const uint8_t* d) {
    Reader r(d, 8);
    return ts::readLongHeader(r);
}

}  // namespace si
