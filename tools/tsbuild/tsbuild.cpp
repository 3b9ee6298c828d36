/*
 * Builds transport-stream bytes from the bottom up, with each layer returning a plain byte vector
 * for the next to wrap. Descriptor builders fill a body and hand it to descriptor(), table
 * builders place those results in loops and hand the body to section(), and the packetizers cut
 * finished sections or PES packets into 188-byte packets through packet(). Multi-byte fields are
 * written high byte first. Nothing is kept between calls: the continuity counter belongs to the
 * caller, who passes the same variable again for later data on the same PID. Length limits are
 * enforced mainly in section() and descriptor(), which throw std::length_error.
 */
#include "tsbuild.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "ts/crc32.h"
#include "ts/dvb_time.h"

namespace tsbuild {

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The two arguments must be different vectors, because the resize would otherwise change the range
// being copied.
void append(Bytes& out, const Bytes& more) {
    if (more.empty()) return;
    size_t old = out.size();
    out.resize(old + more.size());
    std::copy(more.begin(), more.end(), out.begin() + long(old));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Only the low 24 bits are written; the top byte of v is dropped.
void put24(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

// ---- sections -------------------------------------------------------------

Bytes section(uint8_t tableId, uint16_t extension, uint8_t version, const Bytes& body,
              const SectionOptions& o) {
    // The length field counts what follows it: five header bytes (extension, version, two section
    // numbers), the body and four CRC bytes. A 20-byte body gives 29, and the whole section is 3 +
    // 29 = 32 bytes. The limit of 4093 keeps a section within 4096 bytes, so a body may have at
    // most 4084.
    size_t sectionLength = body.size() + 9;
    if (sectionLength > 4093) throw std::length_error("section too long");
    Bytes s;
    s.push_back(tableId);
    // The length is at most 4093, so its high part fits the low four bits and cannot disturb the
    // flags and reserved bits above.
    s.push_back(uint8_t(0x80 | (o.privateIndicator ? 0x40 : 0) | 0x30 | (sectionLength >> 8)));
    s.push_back(uint8_t(sectionLength));
    put16(s, extension);
    // Two set reserved bits, the version modulo 32, then the current/next flag: version 3 and
    // current gives 0xC7.
    s.push_back(uint8_t(0xC0 | ((version & 0x1F) << 1) | (o.currentNext ? 1 : 0)));
    s.push_back(o.sectionNumber);
    s.push_back(o.lastSectionNumber);
    append(s, body);
    // The CRC covers everything from the table id on, so it must be computed after the last body
    // byte is in place.
    put32(s, ts::crc32Mpeg2(s.data(), s.size()));
    return s;
}

// The length here is the body size alone, as no extension header or CRC follows.
Bytes shortSection(uint8_t tableId, const Bytes& body) {
    Bytes s;
    s.push_back(tableId);
    s.push_back(uint8_t(0x70 | (body.size() >> 8)));
    s.push_back(uint8_t(body.size()));
    append(s, body);
    return s;
}

Bytes pat(uint16_t tsid, uint8_t version, const std::vector<Program>& programs, const SectionOptions& o) {
    Bytes body;
    for (const Program& p : programs) {
        put16(body, p.number);
        // PIDs have 13 bits; the three bits above them are reserved and written as ones, whatever
        // the argument holds there.
        put16(body, uint16_t(0xE000 | p.pid));
    }
    return section(0x00, tsid, version, body, o);
}

Bytes pmt(uint16_t program, uint16_t pcrPid, uint8_t version, const std::vector<Es>& streams,
          const Bytes& programInfo) {
    Bytes body;
    put16(body, uint16_t(0xE000 | pcrPid));
    // This length and the per-stream one below have 12 bits. An oversized loop cannot slip through
    // with a cut-off length, because the body would then exceed the limit in section(), which
    // throws.
    put16(body, uint16_t(0xF000 | programInfo.size()));
    append(body, programInfo);
    for (const Es& e : streams) {
        body.push_back(e.type);
        put16(body, uint16_t(0xE000 | e.pid));
        put16(body, uint16_t(0xF000 | e.descriptors.size()));
        append(body, e.descriptors);
    }
    return section(0x02, program, version, body);
}

// ---- descriptors ----------------------------------------------------------

Bytes descriptor(uint8_t tag, const Bytes& body) {
    if (body.size() > 255) throw std::length_error("descriptor too long");
    Bytes d(2 + body.size());
    d[0] = tag;
    d[1] = uint8_t(body.size());
    std::copy(body.begin(), body.end(), d.begin() + 2);
    return d;
}

// Forces a code to exactly three bytes, since the fields after it sit at fixed offsets: "en"
// becomes "en" plus a space, longer input is cut, and empty input gives three spaces. Country
// codes use it too.
static Bytes lang3(std::string_view lang) {
    Bytes b = bytes(lang.substr(0, 3));
    b.resize(3, ' ');
    return b;
}

Bytes iso639(std::string_view lang, uint8_t audioType) {
    Bytes body = lang3(lang);
    body.push_back(audioType);
    return descriptor(0x0A, body);
}

Bytes supplementaryAudio(bool completeMix, uint8_t editorialClass, std::string_view lang) {
    Bytes body{0x06};
    // Bit 7 is the mix type, bits 6-2 the editorial class, bit 1 is reserved and set, and bit 0
    // says whether a language follows. A complete mix of class 1 with a language gives 0x87. Bit 0
    // must agree with the append below, or a reader would misjudge the descriptor's contents.
    body.push_back(uint8_t((completeMix ? 0x80 : 0) | ((editorialClass & 0x1F) << 2) | 0x02 |
                           (lang.empty() ? 0 : 1)));
    if (!lang.empty()) append(body, lang3(lang));
    return descriptor(0x7F, body);
}

// An entry takes eight bytes, so 31 fit in one descriptor and a 32nd makes descriptor() throw.
Bytes subtitling(const std::vector<Subtitle>& entries) {
    Bytes body;
    for (const Subtitle& s : entries) {
        append(body, lang3(s.lang));
        body.push_back(s.type);
        put16(body, s.compositionPage);
        put16(body, s.ancillaryPage);
    }
    return descriptor(0x59, body);
}

Bytes teletext(const std::vector<TeletextEntry>& entries, uint8_t tag) {
    Bytes body;
    for (const TeletextEntry& t : entries) {
        append(body, lang3(t.lang));
        // Five bits of type above three of magazine. Masking turns magazine 8 into 0, so type 2 in
        // magazine 8 gives 0x10.
        body.push_back(uint8_t((t.type << 3) | (t.magazine & 7)));
        body.push_back(t.page);
    }
    return descriptor(tag, body);
}

Bytes ac3() { return descriptor(0x6A, {0x00}); }
Bytes eac3() { return descriptor(0x7A, {0x00}); }

Bytes applicationSignalling(uint16_t appType, uint8_t aitVersion) {
    Bytes body;
    put16(body, appType);
    body.push_back(uint8_t(0xE0 | (aitVersion & 0x1F)));
    return descriptor(0x6F, body);
}

Bytes dvbText(std::string_view text) { return bytes(text); }

// Each text is preceded by its own length byte. With the service type and both lengths counted,
// provider and name may share 252 bytes.
Bytes serviceDescriptor(uint8_t serviceType, std::string_view provider, std::string_view name) {
    Bytes body{serviceType, uint8_t(provider.size())};
    append(body, dvbText(provider));
    body.push_back(uint8_t(name.size()));
    append(body, dvbText(name));
    return descriptor(0x48, body);
}

Bytes networkName(std::string_view name) { return descriptor(0x40, dvbText(name)); }

// The language and two length bytes leave 250 bytes for title and text together.
Bytes shortEvent(std::string_view lang, std::string_view title, std::string_view text) {
    Bytes body = lang3(lang);
    body.push_back(uint8_t(title.size()));
    append(body, dvbText(title));
    body.push_back(uint8_t(text.size()));
    append(body, dvbText(text));
    return descriptor(0x4D, body);
}

Bytes contentDescriptor(const std::vector<uint8_t>& nibbles) {
    Bytes body;
    for (uint8_t n : nibbles) {
        body.push_back(n);
        // Each genre byte is paired with a user byte, left at zero.
        body.push_back(0x00);
    }
    return descriptor(0x54, body);
}

Bytes parentalRating(std::string_view country, uint8_t rating) {
    Bytes body = lang3(country);
    body.push_back(rating);
    return descriptor(0x55, body);
}

Bytes serviceList(const std::vector<std::pair<uint16_t, uint8_t>>& services) {
    Bytes body;
    for (const auto& [sid, type] : services) {
        put16(body, sid);
        body.push_back(type);
    }
    return descriptor(0x41, body);
}

Bytes terrestrialDelivery(uint64_t frequencyHz, uint8_t bandwidthCode) {
    Bytes body;
    // The field counts units of 10 Hz: 474000000 Hz is written as 47400000. A remainder below 10
    // Hz is dropped.
    put32(body, uint32_t(frequencyHz / 10));
    body.push_back(uint8_t((bandwidthCode << 5) | 0x1F));  // priority, no time slicing / MPE-FEC
    body.push_back(0x40);  // 16-QAM, non-hierarchical, code rate 1/2
    body.push_back(0x03);  // guard 1/32, 8k, other frequency flag clear
    put32(body, 0xFFFFFFFF);
    body.resize(11);
    return descriptor(0x5A, body);
}

Bytes caDescriptor(uint16_t caSystemId, uint16_t pid, const Bytes& privateData) {
    Bytes body;
    put16(body, caSystemId);
    put16(body, uint16_t(0xE000 | pid));
    append(body, privateData);
    return descriptor(0x09, body);
}

Bytes linkage(uint16_t tsid, uint16_t onid, uint16_t sid, uint8_t linkageType) {
    Bytes body;
    put16(body, tsid);
    put16(body, onid);
    put16(body, sid);
    body.push_back(linkageType);
    return descriptor(0x4A, body);
}

// ---- SI tables ------------------------------------------------------------

Bytes catSection(uint8_t version, const Bytes& descriptors, const SectionOptions& options) {
    // This table has no identifier of its own, so the extension field is filled with ones.
    return section(0x01, 0xFFFF, version, descriptors, options);
}

Bytes sdt(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<SdtService>& services, bool actual,
          const SectionOptions& options) {
    Bytes body;
    put16(body, onid);
    body.push_back(0xFF);
    for (const SdtService& s : services) {
        put16(body, s.sid);
        body.push_back(uint8_t(0xFC | (s.eitSchedule ? 2 : 0) | (s.eitPresentFollowing ? 1 : 0)));
        // Three bits of running status, the scrambling flag, then a 12-bit length: running 4, free
        // and 10 descriptor bytes gives 0x800A.
        put16(body, uint16_t((s.running << 13) | (s.freeCa ? 0x1000 : 0) | s.descriptors.size()));
        append(body, s.descriptors);
    }
    // The caller's options are const, so a copy is changed. The private indicator is set here
    // regardless of what was passed; the section numbers and current/next flag are kept.
    SectionOptions o = options;
    o.privateIndicator = true;
    return section(actual ? 0x42 : 0x46, tsid, version, body, o);
}

// NIT and BAT share their layout: a descriptor loop, then transport entries.
static Bytes networkTable(uint8_t tableId, uint16_t id, uint8_t version, const Bytes& networkDescriptors,
                          const std::vector<NitTransport>& transports, const SectionOptions& options) {
    Bytes body;
    put16(body, uint16_t(0xF000 | networkDescriptors.size()));
    append(body, networkDescriptors);
    // The transport loop is built apart because its total length must be written ahead of it.
    Bytes loop;
    for (const NitTransport& t : transports) {
        put16(loop, t.tsid);
        put16(loop, t.onid);
        put16(loop, uint16_t(0xF000 | t.descriptors.size()));
        append(loop, t.descriptors);
    }
    put16(body, uint16_t(0xF000 | loop.size()));
    append(body, loop);
    SectionOptions o = options;
    o.privateIndicator = true;
    return section(tableId, id, version, body, o);
}

Bytes nit(uint16_t networkId, uint8_t version, const Bytes& networkDescriptors,
          const std::vector<NitTransport>& transports, bool actual, const SectionOptions& options) {
    return networkTable(actual ? 0x40 : 0x41, networkId, version, networkDescriptors, transports, options);
}

Bytes bat(uint16_t bouquetId, uint8_t version, const Bytes& bouquetDescriptors,
          const std::vector<NitTransport>& transports, const SectionOptions& options) {
    return networkTable(0x4A, bouquetId, version, bouquetDescriptors, transports, options);
}

using ts::toBcdPair;

// Five bytes: a 16-bit day number, then the clock fields exactly as toMjdTime() returns them, with
// no further conversion here.
Bytes mjdUtc(int64_t t) {
    ts::MjdTime m = ts::toMjdTime(t);
    Bytes b;
    put16(b, m.mjd);
    b.push_back(m.clock.hours);
    b.push_back(m.clock.minutes);
    b.push_back(m.clock.seconds);
    return b;
}

// Hours have two digits and wrap at 100, so 360000 seconds is written as zero. 5400 seconds gives
// the pairs 1, 30 and 0.
Bytes bcdDuration(uint32_t s) {
    return Bytes{toBcdPair(int(s / 3600 % 100)), toBcdPair(int(s / 60 % 60)), toBcdPair(int(s % 60))};
}

// Writes the magnitude only, as hours and minutes: -90 gives the pairs 1 and 30. The caller must
// record the sign elsewhere.
static void putBcdMinutes(Bytes& out, int minutes) {
    minutes = minutes < 0 ? -minutes : minutes;
    out.push_back(toBcdPair(minutes / 60));
    out.push_back(toBcdPair(minutes % 60));
}

Bytes localTimeOffset(const std::vector<LocalTimeOffset>& entries) {
    Bytes body;
    for (const LocalTimeOffset& e : entries) {
        append(body, lang3(e.country));
        // Six bits of region, a set reserved bit, then the polarity, which is 1 for a negative
        // offset. Region 0 at -60 minutes gives 0x03.
        body.push_back(uint8_t((e.regionId & 0x3F) << 2 | 0x02 | (e.offsetMinutes < 0 ? 1 : 0)));
        putBcdMinutes(body, e.offsetMinutes);
        append(body, mjdUtc(e.changeTime));
        putBcdMinutes(body, e.nextOffsetMinutes);
    }
    return descriptor(0x58, body);
}

Bytes eit(uint8_t tableId, uint16_t sid, uint16_t tsid, uint16_t onid, uint8_t version,
          const std::vector<EitEvent>& events, const SectionOptions& options, uint8_t segmentLastSection,
          uint8_t lastTableId) {
    Bytes body;
    put16(body, tsid);
    put16(body, onid);
    // Zero in either trailing argument means "not given": the segment then ends at the table's
    // last section, and the last table id is this table's own.
    body.push_back(segmentLastSection ? segmentLastSection : options.lastSectionNumber);
    body.push_back(lastTableId ? lastTableId : tableId);
    for (const EitEvent& e : events) {
        put16(body, e.eventId);
        append(body, mjdUtc(e.start));
        append(body, bcdDuration(e.duration));
        put16(body, uint16_t((e.running << 13) | (e.freeCa ? 0x1000 : 0) | e.descriptors.size()));
        append(body, e.descriptors);
    }
    SectionOptions o = options;
    o.privateIndicator = true;
    return section(tableId, sid, version, body, o);
}

Bytes tdt(int64_t t) { return shortSection(0x70, mjdUtc(t)); }

// Unlike other short-form sections this one ends in a CRC, so shortSection() cannot build it. The
// two length bytes start as placeholders.
Bytes tot(int64_t t, const Bytes& descriptors) {
    Bytes s{0x73, 0x70, 0x00};
    append(s, mjdUtc(t));
    put16(s, uint16_t(0xF000 | descriptors.size()));
    append(s, descriptors);
    // Drops the three bytes up to the length field and adds the CRC still to come: with no
    // descriptors, 10 - 3 + 4 = 11. The length must be patched before the CRC is computed, because
    // the CRC covers it.
    size_t len = s.size() - 3 + 4;
    s[1] = uint8_t(0x70 | (len >> 8));
    s[2] = uint8_t(len);
    put32(s, ts::crc32Mpeg2(s.data(), s.size()));
    return s;
}

// ---- packets --------------------------------------------------------------

static Bytes adaptationBody(const Adaptation& af) {
    Bytes b;
    b.push_back(uint8_t((af.discontinuity ? 0x80 : 0) | (af.randomAccess ? 0x40 : 0) | (af.pcr >= 0 ? 0x10 : 0)));
    if (af.pcr >= 0) {
        // The 27 MHz count is split into a 33-bit base at 90 kHz and a 9-bit remainder below 300,
        // with six set reserved bits between. One second, 27000000, gives base 90000 and extension
        // 0, written as 00 00 AF C8 7E 00.
        uint64_t base = uint64_t(af.pcr) / 300, ext = uint64_t(af.pcr) % 300;
        b.push_back(uint8_t(base >> 25));
        b.push_back(uint8_t(base >> 17));
        b.push_back(uint8_t(base >> 9));
        b.push_back(uint8_t(base >> 1));
        b.push_back(uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8)));
        b.push_back(uint8_t(ext));
    }
    return b;
}

Bytes packet(uint16_t pid, uint8_t continuity, bool unitStart, const Bytes& payload, const Adaptation& af,
             bool stuffPayload) {
    Bytes p;
    p.reserve(kPacket);
    p.push_back(0x47);
    p.push_back(uint8_t((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F)));
    p.push_back(uint8_t(pid));
    Bytes afBody = af.present ? adaptationBody(af) : Bytes{};
    bool hasAf = af.present;
    // A packet has 184 bytes after its header, and an adaptation field costs its body plus a
    // length byte. Payload beyond the room is left out without an error, so a caller with more
    // data must work out how much went in.
    size_t room = 184 - (hasAf ? 1 + afBody.size() : 0);
    size_t take = std::min(room, payload.size());
    if (take < room && !stuffPayload) {
        // Pad inside an adaptation field: its length byte alone covers one
        // byte, a flags byte and 0xFF stuffing cover the rest.
        size_t pad = room - take;
        // A new field uses up padding for its own length and flags bytes. With 183 payload bytes
        // the pad is 1 and the field is just a zero length; with 100 the pad is 84, giving a
        // length byte, a flags byte and 82 stuffing bytes. A requested field already has both and
        // only grows.
        if (!hasAf) {
            hasAf = true;
            --pad;
            if (pad > 0) {
                afBody = Bytes{0x00};
                --pad;
            }
        }
        afBody.resize(afBody.size() + pad, 0xFF);
    }
    // An empty payload without an adaptation field still counts as payload, here all stuffing, so
    // that at least one of the two control bits is set.
    bool hasPayload = take > 0 || !hasAf;
    p.push_back(uint8_t((hasAf ? 0x20 : 0) | (hasPayload ? 0x10 : 0) | (continuity & 0x0F)));
    if (hasAf) {
        p.push_back(uint8_t(afBody.size()));
        append(p, afBody);
    }
    p.insert(p.end(), payload.begin(), payload.begin() + long(take));
    p.resize(kPacket, 0xFF);
    return p;
}

Bytes nullPacket() {
    Bytes p(kPacket, 0xFF);
    p[0] = 0x47;
    // The 0xFF fill already supplies the low PID byte, so this completes PID 0x1FFF.
    p[1] = 0x1F;
    p[3] = 0x10;
    return p;
}

Bytes packetizeSection(uint16_t pid, uint8_t& cc, const Bytes& sec) { return packetizeSections(pid, cc, {sec}); }

// Joins the sections and remembers where each begins, then cuts the stream. Sections of 200 and 50
// bytes give a first packet with pointer 0 and 183 stream bytes, then a second with pointer 17 and
// the remaining 67. On return cc is the counter for the next packet; with no sections it is
// unchanged and the result is empty.
Bytes packetizeSections(uint16_t pid, uint8_t& cc, const std::vector<Bytes>& sections) {
    Bytes stream;
    std::vector<size_t> starts;
    for (const Bytes& s : sections) {
        starts.push_back(stream.size());
        append(stream, s);
    }
    Bytes out;
    size_t pos = 0;
    size_t nextStart = 0;  // index into starts of the first section not yet begun
    while (pos < stream.size()) {
        while (nextStart < starts.size() && starts[nextStart] < pos) ++nextStart;
        // Distance to the next section start, where a start exactly at pos counts as 0. With no
        // start left, the huge value selects the branch that needs no pointer and fills all 184
        // bytes.
        size_t gap = nextStart < starts.size() ? starts[nextStart] - pos : SIZE_MAX;
        Bytes payload;
        size_t take;
        if (gap < 183) {
            // A section begins here: unit start, pointer_field to it.
            payload.push_back(uint8_t(gap));
            // The pointer_field takes one of the 184 payload bytes.
            take = std::min(stream.size() - pos, size_t(183));
        } else if (gap == 183) {
            // The next section would begin on the last byte, where no pointer
            // can reach it: end this packet one byte early with stuffing.
            take = 183;
        } else {
            take = std::min(stream.size() - pos, size_t(184));
        }
        payload.insert(payload.end(), stream.begin() + long(pos), stream.begin() + long(pos + take));
        append(out, packet(pid, cc, gap < 183, payload));
        cc = (cc + 1) & 0x0F;
        pos += take;
    }
    return out;
}

Bytes pes(uint8_t streamId, int64_t pts, const Bytes& payload) {
    PesOptions o;
    o.pts = pts;
    return pes(streamId, payload, o);
}

Bytes pes(uint8_t streamId, const Bytes& payload, const PesOptions& o) {
    Bytes p{0x00, 0x00, 0x01, streamId};
    size_t ptsBytes = o.pts >= 0 ? 5 : 0;
    // A requested header length too small for the PTS is raised to 5, which also keeps the
    // stuffing count further down from going negative.
    size_t headerData = std::max<size_t>(ptsBytes, o.headerDataLength);
    // Counts the bytes after the length field: two flag bytes, the header length byte, the header
    // data and the payload. A PTS with 10 payload bytes gives 18. Totals that do not fit 16 bits
    // are written as 0, like an unbounded packet.
    size_t len = 3 + headerData + payload.size();
    put16(p, uint16_t(o.unbounded || len > 0xFFFF ? 0 : len));
    p.push_back(uint8_t(0x80 | (o.dataAlignment ? 0x04 : 0)));
    p.push_back(o.pts >= 0 ? 0x80 : 0x00);
    p.push_back(uint8_t(headerData));
    if (o.pts >= 0) {
        // The PTS wraps at 33 bits and is split 3, 15 and 15, with a set marker bit after each
        // part. 90000 is written as 21 00 05 BF 21.
        uint64_t v = uint64_t(o.pts) & 0x1FFFFFFFFull;
        p.push_back(uint8_t(0x21 | ((v >> 29) & 0x0E)));
        p.push_back(uint8_t(v >> 22));
        p.push_back(uint8_t(((v >> 14) & 0xFE) | 1));
        p.push_back(uint8_t(v >> 7));
        p.push_back(uint8_t(((v << 1) & 0xFE) | 1));
    }
    p.resize(p.size() + headerData - ptsBytes, 0xFF);  // header stuffing
    append(p, payload);
    return p;
}

Bytes packetizePes(uint16_t pid, uint8_t& cc, const Bytes& pesPacket, bool randomAccess, int64_t pcr) {
    Bytes out;
    size_t pos = 0;
    bool first = true;
    // Runs at least once, so an empty PES packet still produces one transport packet, made up of
    // stuffing alone.
    while (first || pos < pesPacket.size()) {
        Adaptation af;
        if (first && (randomAccess || pcr >= 0)) {
            af.present = true;
            af.randomAccess = randomAccess;
            af.pcr = pcr;
        }
        // Offers as much as a packet without an adaptation field could hold; what does not fit is
        // offered again next time round.
        Bytes chunk(pesPacket.begin() + long(pos),
                    pesPacket.begin() + long(std::min(pesPacket.size(), pos + 184)));
        // Padding must stay out of the payload, where it would be read as PES data. It also lets
        // the header length below account for every byte that is not payload.
        Bytes pkt = packet(pid, cc, first, chunk, af, /*stuffPayload=*/false);
        // How much of the chunk went in: everything after the header and AF.
        size_t headerLen = 4 + ((pkt[3] & 0x20) ? 1 + pkt[4] : 0);
        // With a PCR the first adaptation field takes 8 bytes, so the header is 12 and pos
        // advances by 176. In the last packet the stuffing counts as header, so pos lands exactly
        // on the end.
        pos += kPacket - headerLen;
        append(out, pkt);
        cc = (cc + 1) & 0x0F;
        first = false;
    }
    return out;
}

// ---- chunking ---------------------------------------------------------------

std::vector<Bytes> cutAt(const Bytes& data, const std::vector<size_t>& offsets) {
    std::vector<Bytes> out;
    size_t start = 0;
    for (size_t off : offsets) {
        // Skipping these offsets avoids empty pieces: 10 bytes cut at 0, 4, 4 and 12 give pieces
        // of 4 and 6. An offset lower than an earlier cut is skipped too.
        if (off <= start || off >= data.size()) continue;
        out.emplace_back(data.begin() + long(start), data.begin() + long(off));
        start = off;
    }
    // The rest is added unconditionally, so joining the pieces restores the data, and empty data
    // gives one empty piece.
    out.emplace_back(data.begin() + long(start), data.end());
    return out;
}

// The size must be at least 1, or the loop would not advance. Empty data gives no pieces at all,
// unlike cutAt().
std::vector<Bytes> cutEvery(const Bytes& data, size_t size) {
    std::vector<Bytes> out;
    for (size_t i = 0; i < data.size(); i += size)
        out.emplace_back(data.begin() + long(i), data.begin() + long(std::min(data.size(), i + size)));
    return out;
}

}  // namespace tsbuild
