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

// ---- network and bouquet descriptors ---------------------------------------

// `digits` BCD digits of `value` (the low ones when it has more).
uint32_t bcdDigits(uint64_t value, int digits);

// An extension descriptor (0x7F) with its tag extension.
Bytes extensionDescriptor(uint8_t tagExtension, const Bytes& body);
Bytes privateDataSpecifier(uint32_t pds);
Bytes bouquetName(std::string_view name);

struct SatelliteDelivery {
    uint32_t freqKHz = 0;          // carried as 8 BCD digits of 10 kHz
    uint16_t orbitalTenths = 0;    // 192 for 19.2 degrees
    bool east = true;
    uint8_t polarization = 0;      // 0 H, 1 V, 2 L, 3 R
    uint8_t rolloff = 0;           // roll_off code 0-3 (S2 only)
    bool s2 = false;
    uint8_t modulation = 1;        // 0 auto, 1 QPSK, 2 8PSK, 3 16-QAM
    uint32_t symbolRate = 0;       // 100 symbol/s units: 275000 is 27500 ksymbol/s
    uint8_t fec = 0;               // FEC_inner code
};
Bytes satelliteDelivery(const SatelliteDelivery& d);

struct CableDelivery {
    uint32_t freqKHz = 0;     // carried as 8 BCD digits of 100 Hz
    uint8_t modulation = 0;   // 1 16-QAM ... 5 256-QAM
    uint32_t symbolRate = 0;  // 100 symbol/s units
    uint8_t fec = 0;
};
Bytes cableDelivery(const CableDelivery& d);

// S2 satellite delivery (0x79).
struct S2Delivery {
    bool scramblingSelector = false;
    uint32_t scramblingIndex = 0;
    bool multipleInputStreams = false;
    uint8_t inputStreamId = 0;
};
Bytes s2Delivery(const S2Delivery& d);

// S2X satellite delivery (extension 0x17), one transponder.
struct S2xDelivery {
    uint8_t receiverProfiles = 1;
    uint8_t mode = 1;  // S2X_mode
    bool scramblingSelector = false;
    uint32_t scramblingIndex = 0;
    uint32_t freqKHz = 0;
    uint16_t orbitalTenths = 0;
    bool east = true;
    uint8_t polarization = 0;
    bool multipleInputStreams = false;
    uint8_t rolloff = 0;  // roll_off code 0-7
    uint32_t symbolRate = 0;  // 100 symbol/s units
    uint8_t inputStreamId = 0;
};
Bytes s2xDelivery(const S2xDelivery& d);

// T2 delivery (extension 0x04). With `extended` false only plp and system id.
struct T2Cell {
    uint16_t cellId = 0;
    std::vector<uint64_t> frequenciesHz = {};  // one without tfs
    std::vector<std::pair<uint8_t, uint64_t>> subcells = {};  // (cell_id_extension, transposer Hz)
};
struct T2Delivery {
    uint8_t plpId = 0;
    uint16_t t2SystemId = 0;
    bool extended = true;
    uint8_t sisoMiso = 0;
    uint8_t bandwidthIndex = 0;  // 0 8 MHz, 1 7, 2 6, 3 5, 4 10, 5 1.712
    uint8_t guardInterval = 0;
    uint8_t transmissionMode = 0;
    bool otherFrequency = false;
    bool tfs = false;
    std::vector<T2Cell> cells = {};
};
Bytes t2Delivery(const T2Delivery& d);

// C2 delivery (extension 0x0D).
struct C2Delivery {
    uint8_t plpId = 0;
    uint8_t dataSliceId = 0;
    uint32_t frequencyHz = 0;
    uint8_t tuningFrequencyType = 0;
    uint8_t symbolDuration = 0;  // active_OFDM_symbol_duration: 0 8 MHz, 1 6 MHz
    uint8_t guardInterval = 0;
};
Bytes c2Delivery(const C2Delivery& d);

// Frequency list (0x62). Coding 1 satellite, 2 cable, 3 terrestrial; the
// frequencies in kHz are carried in the unit of the coding.
Bytes frequencyList(uint8_t coding, const std::vector<uint32_t>& freqKHz);

struct Cell {
    uint16_t cellId = 0;
    int16_t latitude = 0;   // 90 / 32768 degree units
    int16_t longitude = 0;  // 180 / 32768 degree units
    uint16_t extentLatitude = 0;   // 12 bits
    uint16_t extentLongitude = 0;  // 12 bits
    size_t subcells = 0;           // 8 bytes each, all zero
};
Bytes cellList(const std::vector<Cell>& cells);

// Target region (extension 0x09): entries of depth 0-3; an entry without a
// country of its own uses the descriptor's.
struct TargetRegion {
    std::string country = {};  // empty: none of its own
    uint8_t depth = 0;
    uint8_t primary = 0;
    uint8_t secondary = 0;
    uint16_t tertiary = 0;
};
Bytes targetRegion(std::string_view country, const std::vector<TargetRegion>& regions);

// Logical channel numbers (tag 0x83, or 0x88 for HD simulcast): the number
// is written in the low 14 bits under a set reserved bit 14.
struct ChannelNumber {
    uint16_t sid;
    uint16_t number;
    bool visible = true;
};
Bytes logicalChannels(const std::vector<ChannelNumber>& entries, uint8_t tag = 0x83);

// An operator channel list in 9-byte entries under a region (tag 0xB1).
struct RegionalChannel {
    uint16_t sid;
    uint8_t serviceType = 1;
    uint16_t channelId = 0;
    uint16_t number = 0;
    uint16_t operatorId = 0;
};
Bytes regionalChannels(uint16_t region, const std::vector<RegionalChannel>& entries);

// An operator channel list with numbers per region (tag 0xD3).
struct RegionNumber {
    uint16_t number;  // 12 bits
    uint16_t region;
};
struct ServiceRegionNumbers {
    uint16_t sid;
    uint16_t id = 0;  // the two bytes after the service id
    std::vector<RegionNumber> numbers = {};
};
Bytes regionNumberedChannels(const std::vector<ServiceRegionNumbers>& entries);

// ---- event descriptors ------------------------------------------------------

Bytes extendedEvent(uint8_t number, uint8_t last, std::string_view lang,
                    const std::vector<std::pair<std::string, std::string>>& items, std::string_view text);
Bytes parentalRatings(const std::vector<std::pair<std::string, uint8_t>>& entries);
// Content identifier (0x76): a CRID carried in the descriptor (location 0),
// or a reference into a CRID table (location 1) when `crid` is empty.
struct Crid {
    uint8_t type;
    std::string crid = {};
    uint16_t reference = 0;
};
Bytes contentIdentifier(const std::vector<Crid>& crids);

// ---- more SI tables --------------------------------------------------------------

// The bouquet association table: the layout of the NIT under table 0x4A.
Bytes bat(uint16_t bouquetId, uint8_t version, const Bytes& bouquetDescriptors,
          const std::vector<NitTransport>& transports, const SectionOptions& options = {});

// ---- ATSC PSIP --------------------------------------------------------------------

// One segment of a multiple string structure: compression 0 and mode 0 is
// Latin-1 text (or UTF-8 when valid), mode 0x3F UTF-16.
struct AtscSegment {
    uint8_t compression = 0;
    uint8_t mode = 0;
    Bytes bytes = {};
};
struct AtscString {
    std::string lang = {};
    std::vector<AtscSegment> segments = {};
};
Bytes multipleString(const std::vector<AtscString>& strings);
// One string of one uncompressed segment.
Bytes atscText(std::string_view lang, std::string_view text);

struct MgtTable {
    uint16_t type;
    uint16_t pid;
    uint8_t version = 0;
    uint32_t bytes = 0;
    Bytes descriptors = {};
};
Bytes mgt(uint8_t version, const std::vector<MgtTable>& tables);

struct VirtualChannel {
    std::u16string name = {};  // up to 7 UTF-16 units
    uint16_t major = 0;
    uint16_t minor = 0;
    uint8_t modulation = 4;  // 8-VSB
    uint32_t carrierFrequency = 0;
    uint16_t channelTsid = 0;
    uint16_t program = 0;
    uint8_t etmLocation = 0;
    bool accessControlled = false;
    bool hidden = false;
    bool hideGuide = false;
    uint8_t serviceType = 2;  // digital television
    uint16_t sourceId = 0;
    Bytes descriptors = {};
};
// Terrestrial (0xC8) or, with `cable`, cable (0xC9) virtual channel table.
Bytes vct(uint16_t tsid, uint8_t version, const std::vector<VirtualChannel>& channels, bool cable = false,
          const SectionOptions& options = {});
// System time table: GPS seconds since 1980-01-06 and the GPS-UTC offset.
Bytes stt(uint32_t gpsSeconds, uint8_t gpsUtcOffset);
inline constexpr int64_t kGpsEpoch = 315964800;  // 1980-01-06 in Unix seconds

struct AtscEventEntry {
    uint16_t eventId;
    uint32_t startGps;
    uint32_t duration;  // seconds, 20 bits
    uint8_t etmLocation = 0;
    Bytes title = {};  // a multiple string structure
    Bytes descriptors = {};
};
Bytes atscEit(uint16_t sourceId, uint8_t version, const std::vector<AtscEventEntry>& events,
              const SectionOptions& options = {});
// Extended text table; ETM_id of an event's text from eventEtmId().
Bytes ett(uint32_t etmId, uint8_t version, const Bytes& message);
uint32_t eventEtmId(uint16_t sourceId, uint16_t eventId);

// ---- application signalling ------------------------------------------------------

struct AitApplication {
    uint32_t organisationId;
    uint16_t applicationId;
    uint8_t controlCode = 1;  // autostart
    Bytes descriptors = {};
};
Bytes ait(uint16_t applicationType, uint8_t version, const Bytes& commonDescriptors,
          const std::vector<AitApplication>& applications, const SectionOptions& options = {},
          bool testApplication = false);
Bytes applicationName(std::string_view lang, std::string_view name);
Bytes broadbandTransport(std::string_view urlBase, uint8_t label = 1);
Bytes broadcastTransport(uint8_t componentTag, uint8_t label = 2);
Bytes simpleApplicationLocation(std::string_view location);
Bytes applicationUsage(uint8_t usage);
Bytes applicationIcons(std::string_view locator, uint16_t flags);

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
