// The service information gathered from the tables: plain records kept by
// si::Scanner and printed once at the end of a run. Every map is ordered
// because its order is the order of the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "event_store.h"
#include "ids.h"
#include "tracking.h"

namespace si {

struct SiSubtitle {
    std::string lang;
    uint8_t type = 0;
    uint16_t compositionPage = 0;
    uint16_t ancillaryPage = 0;
};

struct SiTeletext {
    std::string lang;
    uint8_t type = 0;
    // Magazine 0 with page byte 0x10 gives 8 * 256 + 16 = 2064.
    uint16_t page = 0;  // magazine * 256 + page byte, magazine 0 counted as 8
};

struct SiComponent {
    uint16_t pid = 0;
    uint8_t streamType = 0;
    std::string codec;
    std::string kind;
    std::string lang;
    bool audioDescription = false;
    std::string adMix;  // "broadcast", "receiver" or empty
    bool mheg = false;
    bool bml = false;
    bool ginga = false;
    bool opentv = false;
    std::vector<SiSubtitle> subtitles;
    std::vector<SiTeletext> teletext;
};

// One service as pieced together from several tables. The SDT parser sets only some of the fields,
// so a parser must leave alone those it does not own.
struct SiService {
    uint16_t serviceId = 0;
    uint16_t pmtPid = 0;
    uint16_t pcrPid = 0;
    uint8_t serviceType = 0;
    std::string name;
    std::string provider;
    bool scrambled = false;
    bool eitPresentFollowing = false;
    bool eitSchedule = false;
    // -1 means that no number is known, which keeps it apart from a real 0; major and minor do the
    // same.
    int32_t lcn = -1;
    bool visible = true;
    int32_t major = -1;
    int32_t minor = -1;
    bool pmtParsed = false;
    std::vector<SiComponent> components;
};

struct SiTimeOffset {
    std::string country;
    uint8_t regionId = 0;
    int32_t offsetMinutes = 0;
    int64_t changeTime = 0;
    int32_t nextOffsetMinutes = 0;
    // Compares every field, so two entries that differ only in changeTime count as different.
    bool operator==(const SiTimeOffset&) const = default;
};

// Ordered by source table first, so the same link announced in two tables is kept twice, once for
// each.
struct SiLinkage {
    std::string from;  // "nit", "sdt" or "bat"
    uint8_t linkageType = 0;
    uint16_t onid = 0;
    uint16_t tsid = 0;
    uint16_t serviceId = 0;
    // Spelled out: libc++'s std::string has no operator<=> to default from.
    bool operator<(const SiLinkage& o) const {
        // All five fields must take part: a field left out would make the set drop a linkage that
        // differs only there.
        return std::tie(from, linkageType, onid, tsid, serviceId) <
               std::tie(o.from, o.linkageType, o.onid, o.tsid, o.serviceId);
    }
};
using LinkageSet = std::set<SiLinkage>;

// lat and lon mean something only when hasPosition is true; their default 0, 0 would otherwise
// read as a real place.
struct SiCell {
    uint16_t cellId = 0;
    bool hasPosition = false;
    double lat = 0;
    double lon = 0;
};

struct SiC2 {
    uint8_t plpId = 0;
    uint8_t dataSliceId = 0;
    uint32_t tuningFreqKHz = 0;
    uint8_t tuningFreqType = 0;
    uint8_t bandwidthMHz = 0;
};

struct SiTransportService {
    uint16_t serviceId = 0;
    uint8_t serviceType = 0;
};

// One record shape serves different delivery systems, so fields that do not apply keep their
// defaults.
struct SiTransport {
    uint16_t tsid = 0;
    uint16_t onid = 0;
    std::string system;
    uint32_t freqKHz = 0;
    double symbolRateKsps = 0;
    std::string modulation;
    std::string fec;
    int32_t bandwidthMHz = 0;
    char polarization = 0;
    double rolloff = 0;
    std::string orbital;
    // 0 is a valid PLP id, so absence needs -1; the same holds for the T2 system id and the input
    // stream id below.
    int32_t plpId = -1;
    int32_t t2SystemId = -1;
    int32_t isi = -1;
    bool s2x = false;
    std::optional<SiC2> c2;
    std::vector<SiCell> cells;
    std::vector<SiTransportService> services;
    std::vector<uint32_t> frequencies;
    std::vector<std::string> targetRegions;
};

using MuxKey = std::pair<uint16_t, uint16_t>;  // (onid, tsid)

struct SiNetwork {
    uint16_t networkId = 0;
    std::string name;
    bool complete = false;
    std::map<MuxKey, SiTransport> transports;
    LinkageSet linkages;
};

// Carries its full service address because a bouquet keeps its numbers in one flat list, across
// multiplexes.
struct SiLcn {
    uint16_t onid = 0;
    uint16_t tsid = 0;
    uint16_t serviceId = 0;
    int32_t lcn = 0;
    int32_t region = -1;
    int32_t visible = -1;  // 1 true, 0 false, -1 unknown
};

struct SiBouquet {
    uint16_t bouquetId = 0;
    std::string name;
    bool complete = false;
    std::vector<SiTransport> transports;
    std::vector<SiLcn> lcns;
    LinkageSet linkages;
};

// Holds no service address: in SiState::nitLcns the map keys supply the multiplex and the service
// id.
struct SiLcnEntry {
    int32_t lcn = 0;
    bool visible = true;
};

struct SiApplication {
    uint32_t organisationId = 0;
    uint16_t applicationId = 0;
    uint16_t applicationType = 0;
    uint8_t controlCode = 0;
    std::string name;
    std::string transport;
    std::string url;
    uint8_t usage = 0;
    std::string icon;
    uint16_t iconFlags = 0;
};

// The applications of one AIT sub-table, section by section.
using AitSubtable = SectionSet<std::vector<SiApplication>>;

// An SDT other kept whole, with the services of its stored sections.
struct SdtOtherStore {
    // The stored sections are the source and services is derived from them: onSdtOther clears and
    // refills it for each section the store accepts. Output goes through SiState::otherServices,
    // which takes a copy once complete is true.
    SectionStore store;
    std::map<uint16_t, SiService> services;
    bool complete = false;
};

struct AtscEvent {
    // GPS time runs ahead of UTC by the leap seconds, so a conversion must subtract
    // SiState::gpsUtcOffset.
    uint32_t startGps = 0;
    uint32_t duration = 0;
    uint8_t etmLocation = 0;
    std::string lang;
    std::string title;
    bool compressed = false;
};

struct EttText {
    std::string text;
    bool compressed = false;
    // decodeMultipleString skips compressed segments, so these bytes keep what text lacks.
    std::vector<uint8_t> raw;  // the multiple string structure as received
};

struct CaSystem {
    uint16_t caSystemId = 0;
    uint16_t emmPid = 0;
    bool operator==(const CaSystem&) const = default;
};

// The one record that the table parsers share and fill. The set of wanted PIDs and the
// completeness checks are worked out from it, so a field changed here can also change which
// packets are collected.
struct SiState {
    bool patSeen = false;
    bool sdtActualSeen = false;
    bool nitActualSeen = false;
    bool atsc = false;
    uint16_t tsid = 0;
    // Set from SDT actual; together with sdtTsid it names the received multiplex, and the pair
    // means nothing until sdtActualSeen is true.
    uint16_t onid = 0;
    uint16_t sdtTsid = 0;
    uint16_t networkId = 0;
    // A field and not just the constant, since a PAT can assign the NIT another PID through
    // programme number 0.
    uint16_t nitPid = pid::kNit;
    std::string networkName;

    std::map<uint16_t, SiService> services;
    std::map<uint16_t, uint16_t> patPrograms;
    std::map<MuxKey, SiTransport> transports;
    std::map<MuxKey, std::map<uint16_t, SiLcnEntry>> nitLcns;
    // The published view of the SDT other stores. publishSdtOther writes and erases entries, so a
    // direct change would be lost at its next call for that key.
    std::map<MuxKey, std::map<uint16_t, SiService>> otherServices;
    EventStore events;

    int64_t utcTime = 0;
    bool totSeen = false;
    std::vector<SiTimeOffset> timeOffsets;

    // SDT actual: the sections of the table and version being collected.
    SectionsSeen sdtSections;
    // The transport stream that sdtSections is collecting; a section with another id restarts the
    // collection. The initial 0 does no harm for a real id 0, as nothing has been collected yet.
    uint16_t sdtSectionsTsid = 0;
    // Worked out again for each new section, so it can return to false when a new version starts.
    bool sdtComplete = false;

    bool nitComplete = false;
    // Whole sections are kept, as in the other stores below, so that a table can be read again in
    // full when one of its sections changes.
    SectionStore nitActualStore;
    std::map<uint16_t, SectionStore> nitOtherStores;
    std::map<MuxKey, SdtOtherStore> sdtOtherStores;
    // Stands in for sdtOtherStores only while the main table is incomplete, and not for the
    // received multiplex.
    std::map<MuxKey, SdtOtherStore> altSdtOtherStores;
    std::map<uint16_t, SectionStore> batStores;
    SectionStore catStore;
    bool catSeen = false;
    std::vector<CaSystem> caSystems;

    std::map<uint16_t, SiNetwork> otherNetworks;
    std::map<uint16_t, SiBouquet> bouquets;
    LinkageSet nitLinkages;
    LinkageSet sdtLinkages;

    // Filters out repeats: onSdtActual returns at once for a section that is not new here.
    SectionTracker seen;

    uint64_t lengthErrors = 0;
    uint64_t crcErrors = 0;
    uint64_t truncatedDescriptors = 0;
    // Decides whether overruns count: sections read again from a store must not add their old ones
    // a second time.
    bool countTruncation = true;
    int32_t atscSkippedStrings = 0;

    // ATSC PSIP.
    std::map<uint16_t, uint16_t> mgtPids;         // PID -> table_type
    // ATSC events are keyed by source_id and services by programme number; this map joins the two.
    std::map<uint16_t, uint16_t> sourcePrograms;  // source_id -> program_number
    // 0 is also the default, so sttSeen tells whether an offset has really arrived.
    uint8_t gpsUtcOffset = 0;
    bool sttSeen = false;
    // Shares its key with ettTexts, so an event and its long text may arrive in either order and
    // be joined later.
    std::map<std::pair<uint16_t, uint16_t>, AtscEvent> atscEvents;  // (source_id, event_id)
    std::map<std::pair<uint16_t, uint16_t>, std::set<uint16_t>> atscEventPids;  // (PID, source_id)
    std::map<std::pair<uint16_t, uint16_t>, EttText> ettTexts;  // (source_id, event_id)
    std::set<EventKey> atscDerived;

    // Application signalling: (PID, application_type without bit 15).
    std::map<std::pair<uint16_t, uint16_t>, AitSubtable> aitTables;
};

}  // namespace si
