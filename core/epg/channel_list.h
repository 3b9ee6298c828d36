// The merged channel list over several tuner sources, and the choice of
// sources to tune for one channel. Stateless: every call gets the complete
// source lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace epg {

struct SourceChannel {
    std::string key;     // identity of the channel across sources
    std::string number;  // as shown to users
    bool features = false;
    std::string family;  // broadcast family
};

struct Source {
    std::string id;
    std::string calibration;
    std::vector<SourceChannel> channels;
};

struct ListedChannel {
    std::string key;
    int32_t source = 0;         // source number that provides the channel
    int32_t index = 0;          // channel index within that source
    int32_t featuresFrom = -1;  // source number supplying the features, or -1
};

// Reads params.sources; throws rpc::VerbError E_BAD_PARAMS at the first
// offending element.
std::vector<Source> parseSources(const json::Value& params);

// One entry per distinct key, provided by the first source that has it,
// ordered by family rank and then naturally by channel number.
std::vector<ListedChannel> listChannels(const std::vector<Source>& sources);

// Ids of the sources that carry `channel` and did not fail calibration, in
// source order. Throws rpc::VerbError E_UNKNOWN_CHANNEL when no source
// carries it.
std::vector<std::string> tunerCandidates(const std::vector<Source>& sources, std::string_view channel);

// terrestrial 0, satellite 1, cable 2, atsc 3, anything else -1. An empty
// family is taken from the key's part before its first '-'.
int familyRank(const SourceChannel& channel);

// Order in which people expect channel numbers: digit runs compare as
// numbers, letters without case, punctuation before digits before letters.
// Negative, zero or positive like memcmp.
int naturalCompare(std::string_view a, std::string_view b);

}  // namespace epg
