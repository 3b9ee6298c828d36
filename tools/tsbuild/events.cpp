// Event descriptors of the DVB EIT and the tables of ATSC PSIP.
#include <stdexcept>

#include "tsbuild.h"

namespace tsbuild {

namespace {

// Builds event descriptors for DVB and whole table sections for ATSC PSIP from plain structs.
// Variable parts are serialised first or measured first, since their lengths precede them, and
// byteLength guards the one-byte counts and lengths. Language and country codes are cut or padded
// with spaces to three bytes, which keeps the fixed-width fields after them aligned. The PSIP
// tables end in psipSection, which adds what they have in common; their texts come from
// multipleString.
Bytes code3(std::string_view code) {
    Bytes b = bytes(code.substr(0, 3));
    b.resize(3, ' ');
    return b;
}

// An ATSC table: private indicator set, protocol_version 0 first in the body.
Bytes psipSection(uint8_t tableId, uint16_t extension, uint8_t version, const Bytes& body,
                  const SectionOptions& options = {}) {
    // A copy, so the caller's section numbers are kept while the private indicator is set whatever
    // the caller chose.
    SectionOptions o = options;
    o.privateIndicator = true;
    Bytes b{0x00};
    append(b, body);
    return section(tableId, extension, version, b, o);
}

uint8_t byteLength(size_t n) {
    // Throws instead of cutting the value to 8 bits, which would make a reader lose its place in
    // everything after the field.
    if (n > 255) throw std::length_error("field too long");
    return uint8_t(n);
}

}  // namespace

// ---- event descriptors ------------------------------------------------------

Bytes extendedEvent(uint8_t number, uint8_t last, std::string_view lang,
                    const std::vector<std::pair<std::string, std::string>>& items, std::string_view text) {
    // Items are gathered apart because their total length comes before them. That total must also
    // fit one byte, so long lists have to be split over several descriptors by the caller.
    Bytes itemBytes;
    for (const auto& [description, item] : items) {
        itemBytes.push_back(byteLength(description.size()));
        append(itemBytes, dvbText(description));
        itemBytes.push_back(byteLength(item.size()));
        append(itemBytes, dvbText(item));
    }
    // Number and last number share a byte: 1 of 2 gives 0x12.
    Bytes b{uint8_t((number & 0x0F) << 4 | (last & 0x0F))};
    append(b, code3(lang));
    b.push_back(byteLength(itemBytes.size()));
    append(b, itemBytes);
    b.push_back(byteLength(text.size()));
    append(b, dvbText(text));
    return descriptor(0x4E, b);
}

Bytes parentalRatings(const std::vector<std::pair<std::string, uint8_t>>& entries) {
    Bytes b;
    for (const auto& [country, rating] : entries) {
        append(b, code3(country));
        b.push_back(rating);
    }
    return descriptor(0x55, b);
}

Bytes contentIdentifier(const std::vector<Crid>& crids) {
    Bytes b;
    for (const Crid& c : crids) {
        // An empty string selects the form that refers to a CRID by its 16-bit number; otherwise
        // the CRID itself is written. The low two bits tell them apart: type 0x31 gives 0xC5 for a
        // reference and 0xC4 for inline text.
        if (c.crid.empty()) {
            b.push_back(uint8_t(c.type << 2 | 0x01));
            put16(b, c.reference);
        } else {
            b.push_back(uint8_t(c.type << 2));
            b.push_back(byteLength(c.crid.size()));
            append(b, bytes(c.crid));
        }
    }
    return descriptor(0x76, b);
}

// ---- ATSC PSIP --------------------------------------------------------------------

Bytes multipleString(const std::vector<AtscString>& strings) {
    // Three nested levels, strings, segments and bytes, each led by a one-byte count, so more than
    // 255 at any level throws.
    Bytes b{byteLength(strings.size())};
    for (const AtscString& s : strings) {
        append(b, code3(s.lang));
        b.push_back(byteLength(s.segments.size()));
        for (const AtscSegment& g : s.segments) {
            b.push_back(g.compression);
            b.push_back(g.mode);
            b.push_back(byteLength(g.bytes.size()));
            append(b, g.bytes);
        }
    }
    return b;
}

Bytes atscText(std::string_view lang, std::string_view text) {
    // One string with one uncompressed segment in mode 0, where each byte is a character code from
    // 0 to 255. Text must therefore be Latin-1, not multi-byte UTF-8.
    return multipleString({{std::string(lang), {{0, 0, bytes(text)}}}});
}

Bytes mgt(uint8_t version, const std::vector<MgtTable>& tables) {
    Bytes b;
    // This count is 16 bits wide, so it doesn't go through byteLength.
    put16(b, uint16_t(tables.size()));
    for (const MgtTable& t : tables) {
        put16(b, t.type);
        // The PID takes 13 bits below three reserved ones: 0x1FFB is written as 0xFFFB.
        put16(b, uint16_t(0xE000 | t.pid));
        b.push_back(uint8_t(0xE0 | (t.version & 0x1F)));
        put32(b, t.bytes);
        put16(b, uint16_t(0xF000 | t.descriptors.size()));
        append(b, t.descriptors);
    }
    put16(b, 0xF000);  // no further descriptors
    return psipSection(0xC7, 0x0000, version, b);
}

Bytes vct(uint16_t tsid, uint8_t version, const std::vector<VirtualChannel>& channels, bool cable,
          const SectionOptions& options) {
    Bytes b{byteLength(channels.size())};
    for (const VirtualChannel& c : channels) {
        // The name field is exactly seven 16-bit units: longer names are cut and shorter ones
        // filled with zeros.
        for (size_t i = 0; i < 7; ++i) put16(b, i < c.name.size() ? uint16_t(c.name[i]) : 0);
        // Two 10-bit numbers under four reserved bits. Channel 5.1 gives 0xF00000 | 5 << 10 | 1 =
        // 0xF01401.
        put24(b, 0xF00000 | uint32_t(c.major & 0x3FF) << 10 | (c.minor & 0x3FF));
        b.push_back(c.modulation);
        put32(b, c.carrierFrequency);
        put16(b, c.channelTsid);
        put16(b, c.program);
        b.push_back(uint8_t((c.etmLocation & 3) << 6 | (c.accessControlled ? 0x20 : 0) | (c.hidden ? 0x10 : 0) |
                            0x0C | (c.hideGuide ? 0x02 : 0) | 0x01));
        b.push_back(uint8_t(0xC0 | (c.serviceType & 0x3F)));
        put16(b, c.sourceId);
        put16(b, uint16_t(0xFC00 | c.descriptors.size()));
        append(b, c.descriptors);
    }
    put16(b, 0xFC00);  // no additional descriptors
    // Cable and terrestrial channel tables share this layout here and differ in the table id.
    return psipSection(cable ? 0xC9 : 0xC8, tsid, version, b, options);
}

Bytes stt(uint32_t gpsSeconds, uint8_t gpsUtcOffset) {
    Bytes b;
    put32(b, gpsSeconds);
    b.push_back(gpsUtcOffset);
    put16(b, 0x6000);  // daylight saving: not in effect
    return psipSection(0xCD, 0x0000, 0, b);
}

Bytes atscEit(uint16_t sourceId, uint8_t version, const std::vector<AtscEventEntry>& events,
              const SectionOptions& options) {
    Bytes b{byteLength(events.size())};
    for (const AtscEventEntry& e : events) {
        put16(b, uint16_t(0xC000 | (e.eventId & 0x3FFF)));
        put32(b, e.startGps);
        // Packs two reserved bits, the 2-bit text location and a 20-bit duration in seconds:
        // location 1 and 3600 s give 0xD00E10.
        put24(b, 0xC00000 | uint32_t(e.etmLocation & 3) << 20 | (e.duration & 0xFFFFF));
        b.push_back(byteLength(e.title.size()));
        append(b, e.title);
        put16(b, uint16_t(0xF000 | e.descriptors.size()));
        append(b, e.descriptors);
    }
    return psipSection(0xCB, sourceId, version, b, options);
}

Bytes ett(uint32_t etmId, uint8_t version, const Bytes& message) {
    Bytes b;
    put32(b, etmId);
    // The message carries no length of its own here; it should be a finished multiple string, such
    // as atscText returns.
    append(b, message);
    return psipSection(0xCC, 0x0000, version, b);
}

uint32_t eventEtmId(uint16_t sourceId, uint16_t eventId) {
    // Has to equal the etmId given to ett for that event's text to be found. Source 1 and event 2
    // give 0x00010000 | 2 << 2 | 2 = 0x0001000A; the low bits 10 mark an event's text, not a
    // channel's.
    return uint32_t(sourceId) << 16 | uint32_t(eventId & 0x3FFF) << 2 | 0x02;
}

}  // namespace tsbuild
