// Builds transport-stream bytes: PSI/SI sections with CRC, descriptors,
// packets with pointer fields, adaptation fields and continuity counters, and
// PES packets with PTS. Used by the tests of every stream parser and by the
// sample-multiplex generator. Everything is plain bytes in, bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tsbuild {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text);                      // the characters as bytes
void append(Bytes& out, const Bytes& more);
Bytes cat(std::initializer_list<Bytes> parts);
void put16(Bytes& out, uint16_t v);
void put24(Bytes& out, uint32_t v);
void put32(Bytes& out, uint32_t v);

// ---- sections -------------------------------------------------------------

struct SectionOptions {
    uint8_t sectionNumber = 0;
    uint8_t lastSectionNumber = 0;
    bool currentNext = true;
    bool privateIndicator = false;  // DVB SI tables set it; PSI leaves it clear
};

// A long-form section (syntax indicator set) with its CRC-32/MPEG-2.
Bytes section(uint8_t tableId, uint16_t extension, uint8_t version, const Bytes& body,
              const SectionOptions& options = {});
// A short-form section (syntax indicator clear, no CRC), e.g. the TDT.
Bytes shortSection(uint8_t tableId, const Bytes& body);

struct Program {
    uint16_t number;
    uint16_t pid;  // network PID when number is 0
};
Bytes pat(uint16_t tsid, uint8_t version, const std::vector<Program>& programs,
          const SectionOptions& options = {});

struct Es {
    uint8_t type;
    uint16_t pid;
    Bytes descriptors;
};
Bytes pmt(uint16_t program, uint16_t pcrPid, uint8_t version, const std::vector<Es>& streams,
          const Bytes& programInfo = {});

// ---- descriptors ----------------------------------------------------------

Bytes descriptor(uint8_t tag, const Bytes& body);
Bytes iso639(std::string_view lang, uint8_t audioType = 0);
// Supplementary audio (extension descriptor 0x7F, tag extension 0x06).
Bytes supplementaryAudio(bool completeMix, uint8_t editorialClass, std::string_view lang = {});
struct Subtitle {
    std::string lang;
    uint8_t type;
    uint16_t compositionPage;
    uint16_t ancillaryPage;
};
Bytes subtitling(const std::vector<Subtitle>& entries);
struct TeletextEntry {
    std::string lang;
    uint8_t type;      // 1 initial page, 2 subtitle page, ...
    uint8_t magazine;  // 1-8 (8 is written as 0)
    uint8_t page;      // BCD page byte, e.g. 0x88
};
Bytes teletext(const std::vector<TeletextEntry>& entries, uint8_t tag = 0x56);
Bytes ac3();
Bytes eac3();
Bytes applicationSignalling(uint16_t appType = 0x0010, uint8_t aitVersion = 0);
// DVB text with no character-table selector (ISO 6937 / ASCII subset).
Bytes dvbText(std::string_view text);
Bytes serviceDescriptor(uint8_t serviceType, std::string_view provider, std::string_view name);
Bytes networkName(std::string_view name);
Bytes shortEvent(std::string_view lang, std::string_view title, std::string_view text);
Bytes contentDescriptor(const std::vector<uint8_t>& nibbles);  // one byte per genre (level1<<4|level2)
Bytes parentalRating(std::string_view country, uint8_t rating);
Bytes serviceList(const std::vector<std::pair<uint16_t, uint8_t>>& services);
// Terrestrial delivery: centre frequency in Hz; bandwidth 0=8, 1=7, 2=6, 3=5 MHz.
Bytes terrestrialDelivery(uint64_t frequencyHz, uint8_t bandwidthCode = 0);
// Conditional access (CAT and PMT): system id, EMM/ECM PID, private bytes.
Bytes caDescriptor(uint16_t caSystemId, uint16_t pid, const Bytes& privateData = {});
Bytes linkage(uint16_t tsid, uint16_t onid, uint16_t sid, uint8_t linkageType);
struct LocalTimeOffset {
    std::string country;
    uint8_t regionId = 0;
    int offsetMinutes = 0;      // signed; the sign is carried by the polarity bit
    int64_t changeTime = 0;     // Unix seconds (UTC)
    int nextOffsetMinutes = 0;  // written with the polarity of offsetMinutes
};
Bytes localTimeOffset(const std::vector<LocalTimeOffset>& entries);

// ---- SI tables ------------------------------------------------------------

struct SdtService {
    uint16_t sid;
    bool eitSchedule = false;
    bool eitPresentFollowing = true;
    uint8_t running = 4;
    bool freeCa = false;
    Bytes descriptors;
};
Bytes sdt(uint16_t tsid, uint16_t onid, uint8_t version, const std::vector<SdtService>& services,
          bool actual = true, const SectionOptions& options = {});

struct NitTransport {
    uint16_t tsid;
    uint16_t onid;
    Bytes descriptors;
};
Bytes nit(uint16_t networkId, uint8_t version, const Bytes& networkDescriptors,
          const std::vector<NitTransport>& transports, bool actual = true, const SectionOptions& options = {});

struct EitEvent {
    uint16_t eventId;
    int64_t start;        // Unix seconds (UTC)
    uint32_t duration;    // seconds
    uint8_t running = 0;
    bool freeCa = false;
    Bytes descriptors;
};
// tableId 0x4E present/following actual, 0x50.. schedule actual, 0x4F / 0x60.. other.
Bytes eit(uint8_t tableId, uint16_t sid, uint16_t tsid, uint16_t onid, uint8_t version,
          const std::vector<EitEvent>& events, const SectionOptions& options = {},
          uint8_t segmentLastSection = 0, uint8_t lastTableId = 0);

// Conditional access table (table 0x01 on PID 0x0001).
Bytes catSection(uint8_t version, const Bytes& descriptors, const SectionOptions& options = {});

// 40-bit MJD + BCD UTC time; 24-bit BCD duration.
Bytes mjdUtc(int64_t unixSeconds);
Bytes bcdDuration(uint32_t seconds);
Bytes tdt(int64_t unixSeconds);
Bytes tot(int64_t unixSeconds, const Bytes& descriptors);

// ---- packets --------------------------------------------------------------

inline constexpr size_t kPacket = 188;

struct Adaptation {
    bool present = false;
    bool randomAccess = false;
    bool discontinuity = false;
    int64_t pcr = -1;  // 27 MHz units, or -1 for none
};

// One 188-byte packet. The payload (at most what fits) follows an adaptation
// field when one is requested or when stuffing is needed; with stuffPayload
// the remainder is filled with 0xFF inside the payload (PSI style) instead.
Bytes packet(uint16_t pid, uint8_t continuity, bool unitStart, const Bytes& payload,
             const Adaptation& af = {}, bool stuffPayload = true);
Bytes nullPacket();

// Cuts a section into packets of one PID, starting a new packet with
// pointer_field 0. Advances the caller's continuity counter.
Bytes packetizeSection(uint16_t pid, uint8_t& continuity, const Bytes& section);
// Packs several sections back to back, so that sections may start in the
// middle of a packet and share packets, as real multiplexers do: every packet
// in which a section begins has the unit start and a pointer_field to it.
Bytes packetizeSections(uint16_t pid, uint8_t& continuity, const std::vector<Bytes>& sections);

// A PES packet with a PTS (90 kHz units, or -1 for none).
Bytes pes(uint8_t streamId, int64_t pts, const Bytes& payload);
struct PesOptions {
    int64_t pts = -1;              // 90 kHz units, or -1 for none
    bool unbounded = false;        // PES_packet_length 0, as video streams use
    uint8_t headerDataLength = 0;  // at least what the PTS needs; the rest is 0xFF stuffing
    bool dataAlignment = false;
};
Bytes pes(uint8_t streamId, const Bytes& payload, const PesOptions& options);
// Cuts a PES packet into packets; the first carries the unit start and the
// random-access flag (and a PCR when given); the last is padded with
// adaptation-field stuffing.
Bytes packetizePes(uint16_t pid, uint8_t& continuity, const Bytes& pesPacket, bool randomAccess = false,
                   int64_t pcr = -1);

// ---- chunking ---------------------------------------------------------------

// Splits at the given offsets (ascending; out-of-range offsets ignored).
std::vector<Bytes> cutAt(const Bytes& data, const std::vector<size_t>& offsets);
// Splits into pieces of `size` bytes (the last may be shorter).
std::vector<Bytes> cutEvery(const Bytes& data, size_t size);

}  // namespace tsbuild
