// Turns a transport stream into a minimal single-programme stream for
// playback: one video stream, the audio stream that best fits the viewer's
// languages and audio-description wish, and optionally one DVB subtitle
// stream, under a PAT and PMT of our own. The output is a list of typed
// records over one byte pool, so that the receiver can tell media, random-
// access points, tables, boundaries and state changes apart without parsing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ts/framer.h"
#include "ts/packet.h"
#include "ts/psi.h"
#include "ts/section_collector.h"

namespace ts {

struct CleanPrefs {
    std::vector<std::string> audioLanguages;  // best first, compared exactly
    bool subs = false;                        // keep a DVB subtitle stream
    bool ad = false;                          // prefer broadcast-mixed audio description
    int32_t sid = -1;                         // programme to follow; -1 takes the first
};

enum CleanRecordKind : uint8_t {
    kRecordMedia = 0,         // whole packets of the selected PIDs
    kRecordRandomAccess = 1,  // the same, starting at a video random-access point
    kRecordPat = 2,           // our PAT as packets on PID 0
    kRecordPmt = 3,           // our PMT as packets on the PMT PID
    kRecordBoundary = 4,      // empty: the stream starts anew
    kRecordSourcePmt = 5,     // the incoming PMT section just applied
    kRecordState = 6,         // one byte: the new state
};

enum CleanState : uint8_t {
    kStateIdle = 0,       // no programme yet
    kStateSelected = 1,   // programme chosen, waiting for its PMT
    kStateStreaming = 2,
};

struct CleanRecord {
    uint8_t kind = kRecordMedia;
    size_t offset = 0;  // into CleanOutput::pool
    size_t length = 0;
};

struct CleanOutput {
    Bytes pool;
    std::vector<CleanRecord> records;

    std::span<const uint8_t> bytes(const CleanRecord& r) const {
        return std::span<const uint8_t>(pool).subspan(r.offset, r.length);
    }
};

struct CleanSelection {
    int32_t videoPid = -1;
    int32_t audioPid = -1;
    int32_t subtitlePid = -1;
    int32_t pcrPid = -1;
    std::vector<uint16_t> pids;  // the selected media PIDs, ascending
};

class CleanStream {
public:
    explicit CleanStream(CleanPrefs prefs, uint8_t syncByte = 0x47);

    // Takes a chunk of any size and alignment and returns the records it
    // produces, in order. The output stays valid until the next call.
    const CleanOutput& feed(std::span<const uint8_t> chunk);

    uint8_t state() const { return state_; }
    const std::optional<CleanSelection>& selection() const { return selection_; }
    uint64_t skippedBytes() const { return framer_.skipped(); }

private:
    void onPat(PacketRef packet);
    void onPmt(PacketRef packet);
    void applyPmt(const Bytes& section);
    void passMedia(PacketRef packet);

    void addRecord(uint8_t kind, std::span<const uint8_t> bytes = {});
    void addTable(uint8_t kind, const Bytes& section, uint16_t pid);
    void addState(uint8_t state);

    CleanPrefs prefs_;
    uint8_t state_ = kStateIdle;
    PacketFramer framer_;
    std::array<uint8_t, kPidCount> continuity_{};
    SectionCollector patCollector_;
    SectionCollector pmtCollector_;

    bool patKnown_ = false;
    uint16_t patTransportStreamId_ = 0;
    uint8_t patVersion_ = 0;

    bool programFound_ = false;
    uint16_t programNumber_ = 0;
    uint16_t pmtPid_ = 0;
    std::optional<Bytes> ownPat_;
    std::optional<Bytes> rawPmt_;
    std::optional<Bytes> ownPmt_;
    std::optional<CleanSelection> selection_;
    int32_t ownPmtVersion_ = -1;
    std::array<uint8_t, kPidCount> allowed_{};

    CleanOutput out_;
    std::vector<Bytes> sections_;
};

}  // namespace ts
