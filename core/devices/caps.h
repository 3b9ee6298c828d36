// Playback capabilities of a browser, from three sources in rising order of
// authority (its own media-support report, a known browser profile, the
// test clips it actually played) and then the caller's overrides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace devices {

struct VideoCap {
    std::string codec;
    std::optional<double> maxHeight;
    std::optional<bool> interlaced;
    std::optional<double> interlacedMaxHeight;
};

struct Capabilities {
    std::vector<std::string> containers;
    std::vector<VideoCap> video;  // h264 before hevc
    std::vector<std::string> audio;
    std::optional<double> maxChannels;
};

struct CapOverride {
    std::string codec;
    std::optional<double> maxHeight;
    bool noInterlace = false;  // the override said interlaced: false
};

struct TestResult {
    std::string clip;
    std::string answer;
    double dropped = 0;
    double total = 0;
};

// The params of browserCaps once checked. `report` points into the params.
struct CapsRequest {
    const json::Value* report = nullptr;
    std::optional<std::string> profile;
    bool hasTest = false;
    bool preflight = false;
    std::vector<TestResult> results;
    std::vector<CapOverride> overrides;
};

// Checks every param in order; throws VerbError E_BAD_PARAMS.
CapsRequest readCapsRequest(const json::Value& params);

// Nothing when neither the report nor the profile says anything.
std::optional<Capabilities> computeCaps(const CapsRequest& request);

void applyOverrides(Capabilities& caps, const std::vector<CapOverride>& overrides);

// {"caps":null} or {"caps":{containers, video, audio, maxChannels?}}.
void writeCaps(json::Writer& out, const std::optional<Capabilities>& caps);

}  // namespace devices
