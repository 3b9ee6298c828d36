/*
 * Checks and reads received sections, and builds sections and packets for output. On the reading
 * side the CRC test is separate from the parse, so sectionCrcOk has to run before parsePat if
 * damaged tables are to be kept out. On the building side singleProgramPat makes a four-byte body,
 * buildSection adds header and CRC, and packetize cuts the result into packets. Nothing is stored
 * between calls; the continuity counter belongs to the caller.
 */
#include "ts/psi.h"

#include <algorithm>

#include "ts/byte_reader.h"
#include "ts/crc32.h"
#include "ts/ids.h"

namespace ts {

bool sectionCrcOk(std::span<const uint8_t> section) {
    // Must come first: the next two tests read bytes 1 and 2.
    if (section.size() <= 7) return false;
    if (!hasLongForm(section.data())) return false;
    if (section.size() != sectionLengthOf(section.data()) + 3) return false;
    // Run over a section together with its stored CRC, the checksum of an intact one comes out as
    // 0.
    return crc32Mpeg2(section.data(), section.size()) == 0;
}

PatInfo parsePat(std::span<const uint8_t> section) {
    PatInfo pat;
    if (section.size() <= 11) return pat;
    ByteReader r(section.first(section.size() - 4));  // the CRC is no entry
    LongHeader h = readLongHeader(r);
    // Set before the rejection below, so a PAT that is not current still reports its stream id.
    pat.transportStreamId = h.extension;
    if (h.tableId != table::kPat || !h.current) return pat;
    pat.version = h.version;
    while (r.remaining() >= 4) {
        PatEntry e;
        e.programNumber = r.u16();
        e.pid = r.u16() & 0x1FFF;
        pat.entries.push_back(e);
    }
    pat.ok = r.ok();
    return pat;
}

Bytes buildSection(uint8_t tableId, uint16_t extension, uint8_t version, std::span<const uint8_t> body) {
    // The 9 is five header bytes after the length field plus four of CRC: a 4-byte body gives 13,
    // a section of 16 bytes.
    size_t sectionLength = (body.size() + 9) & 0x0FFF;
    Bytes s;
    s.reserve(body.size() + 12);
    s.push_back(tableId);
    s.push_back(uint8_t(0xB0 | sectionLength >> 8));
    s.push_back(uint8_t(sectionLength));
    s.push_back(uint8_t(extension >> 8));
    s.push_back(uint8_t(extension));
    s.push_back(uint8_t(0xC1 | (version & 0x1F) << 1));
    s.push_back(0);
    s.push_back(0);
    s.insert(s.end(), body.begin(), body.end());
    uint32_t crc = crc32Mpeg2(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(crc >> shift));
    return s;
}

void packetize(std::span<const uint8_t> section, uint16_t pid, uint8_t& continuity, Bytes& out) {
    size_t pos = 0;
    bool first = true;
    while (first || pos < section.size()) {
        size_t base = out.size();
        // Filling with 0xFF first leaves the padding in place after a short last piece. The
        // pointer is taken afterwards because resize may move the buffer.
        out.resize(base + kPacketSize, 0xFF);
        uint8_t* p = out.data() + base;
        p[0] = 0x47;
        p[1] = uint8_t((first ? 0x40 : 0x00) | (pid >> 8 & 0x1F));
        p[2] = uint8_t(pid);
        p[3] = uint8_t(0x10 | (continuity & 0x0F));
        size_t at = 4;
        if (first) p[at++] = 0x00;  // pointer_field
        size_t take = std::min(section.size() - pos, kPacketSize - at);
        std::copy_n(section.begin() + long(pos), take, p + at);
        pos += take;
        continuity = uint8_t((continuity + 1) & 0x0F);
        first = false;
    }
}

Bytes singleProgramPat(uint16_t transportStreamId, uint8_t version, uint16_t programNumber, uint16_t pmtPid) {
    const uint8_t body[4] = {uint8_t(programNumber >> 8), uint8_t(programNumber), uint8_t(0xE0 | pmtPid >> 8),
                             uint8_t(pmtPid)};
    return buildSection(table::kPat, transportStreamId, version, body);
}

}  // namespace ts
