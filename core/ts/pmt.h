// The programme map table with the classification of its elementary streams
// (codec, kind, language, and for audio the role and the mix type) that the
// stream consumers choose from.
//
// korvane-si parses the PMT with its own si::parsePmt, on purpose under
// other rules. Here an entry that runs past the section fails the whole
// parse: the clean consumer builds a PMT of its own from this one and must
// not build it from a broken table. korvane-si reports what it could read,
// so its loop just ends there. Both classify by the shared stream_type table
// (ts/stream_type.h) and walk descriptors with ts::walkDescriptors; only
// this one ranks audio by role, which korvane-si has no use for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ts/packet.h"

namespace ts {

// Audio roles as the consumers rank them.
enum AudioRole : int32_t {
    kRoleMain = 0,
    kRoleHearingImpaired = 1,
    kRoleCleanEffects = 2,
    kRoleAudioDescription = 3,
    kRoleSpokenSubtitles = 4,
    kRoleOther = 5,
};

enum MixType : int32_t {
    kMixUnknown = 0,
    kMixComplete = 1,       // broadcast mix: plays on its own
    kMixSupplementary = 2,  // receiver mix: meant to be mixed with the main audio
};

struct PmtStream {
    uint8_t streamType = 0;
    uint16_t pid = 0;
    Bytes descriptors;       // the ES_info loop as it stands
    std::string codec;       // "h264", "mp2", "dvbsub", ... or "unknown"
    std::string kind;        // "video", "audio", "subtitle", "teletext", "ait" or "data"
    std::string language;    // three lowercase letters, or empty
    int32_t audioRole = kRoleMain;
    int32_t mixType = kMixUnknown;
};

struct PmtInfo {
    bool ok = false;
    uint16_t programNumber = 0;
    uint8_t version = 0;
    uint16_t pcrPid = 0;
    Bytes programInfo;  // the program_info descriptors as they stand
    std::vector<PmtStream> streams;  // section order
};

// Reads only `section`, up to its last 4 bytes (the CRC, not checked). Fails
// (ok false) unless it is longer than 15 bytes, has table_id 2 and is current,
// and every loop length stays inside the section. A descriptor that overruns
// its ES_info loop only ends that loop's classification.
PmtInfo parsePmt(std::span<const uint8_t> section);

}  // namespace ts
