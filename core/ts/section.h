// What korvane-core and korvane-si read the same way in every PSI/SI section
// (ISO/IEC 13818-1 2.4.4, EN 300 468 5.1): the fields of the section header
// and the walk over a descriptor loop. Each program keeps its own rules for
// what a damaged section or loop means; these helpers only report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ts/byte_reader.h"

namespace ts {

// section_length of a section that starts at d, which must have 3 bytes.
inline size_t sectionLengthOf(const uint8_t* d) { return size_t(d[1] & 0x0F) << 8 | d[2]; }
// section_syntax_indicator: the long form, with a header of 8 bytes and a CRC.
inline bool hasLongForm(const uint8_t* d) { return (d[1] & 0x80) != 0; }

// The first 8 bytes of a long-form section.
struct LongHeader {
    uint8_t tableId = 0;
    uint16_t extension = 0;  // table_id_extension: program_number, transport_stream_id, ...
    uint8_t version = 0;
    bool current = false;    // current_next_indicator
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
};

// Reads 8 bytes from `r` (an overrun leaves `r` failed and zeros read).
inline LongHeader readLongHeader(ByteReader& r) {
    LongHeader h;
    h.tableId = r.u8();
    r.skip(2);  // syntax indicator and section_length
    h.extension = r.u16();
    uint8_t versionByte = r.u8();
    h.version = (versionByte >> 1) & 0x1F;
    h.current = (versionByte & 0x01) != 0;
    h.sectionNumber = r.u8();
    h.lastSectionNumber = r.u8();
    return h;
}

// Calls fn(tag, body) for each whole descriptor of `loop`, body being a
// reader over its bytes. A descriptor whose length runs past the loop ends
// the walk. True when the loop ended exactly at its end: no overrun and no
// stray byte after the last descriptor.
template <class Fn>
bool walkDescriptors(ByteReader loop, Fn&& fn) {
    while (loop.remaining() >= 2) {
        uint8_t tag = loop.u8();
        size_t length = loop.u8();
        if (length > loop.remaining()) return false;
        fn(tag, loop.take(length));
    }
    return loop.empty();
}

}  // namespace ts
