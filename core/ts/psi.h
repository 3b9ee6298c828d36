// The programme association table in both directions, the section CRC check,
// and the building of sections and packets of our own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ts/byte_reader.h"
#include "ts/packet.h"
#include "ts/section.h"

namespace ts {

// True when `section` (the whole section as collected) is longer than 7 bytes,
// has section_syntax_indicator set, is exactly section_length + 3 bytes long
// and its CRC-32/MPEG-2 checks.
bool sectionCrcOk(std::span<const uint8_t> section);

struct PatEntry {
    uint16_t programNumber = 0;
    uint16_t pid = 0;  // PMT PID, or the network PID for program_number 0
};

struct PatInfo {
    bool ok = false;
    uint16_t transportStreamId = 0;
    uint8_t version = 0;
    std::vector<PatEntry> entries;  // section order, program_number 0 included
};

// Reads only `section`. Fails (ok false) unless it is longer than 11 bytes,
// has table_id 0 and is current. The CRC is neither read as an entry nor
// checked.
PatInfo parsePat(std::span<const uint8_t> section);

// A long-form section with reserved bits set, current, section 0 of 0, and
// its CRC. The caller keeps `body` within 4086 bytes, so that section_length
// fits its 12 bits.
Bytes buildSection(uint8_t tableId, uint16_t extension, uint8_t version, std::span<const uint8_t> body);

// A PAT of our own that lists exactly one programme.
Bytes singleProgramPat(uint16_t transportStreamId, uint8_t version, uint16_t programNumber, uint16_t pmtPid);

// Appends `section` as packets of `pid` (the first with the unit start and a
// zero pointer_field, every one padded with 0xFF) and advances the caller's
// 4-bit continuity counter once per packet.
void packetize(std::span<const uint8_t> section, uint16_t pid, uint8_t& continuity, Bytes& out);

}  // namespace ts
