// One programme event of the guide, and the per-channel guide itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace epg {

struct Event {
    int64_t start = 0;  // seconds since the Unix epoch
    int64_t stop = 0;
    std::string title;
    std::string desc;
    std::string lang = "eng";
    int32_t genre = -1;  // -1: none
    std::string series;
    std::string episode;
    int32_t rating = 0;  // minimum viewer age 4..18; 0: none
    std::string src = "eit";  // "eit" (broadcast) or "sd"

    bool operator==(const Event&) const = default;
};

// Channel id to its events, each list sorted by start (stable). std::string
// compares like memcmp, so channels come out in unsigned byte order.
using ChannelMap = std::map<std::string, std::vector<Event>, std::less<>>;

// Two events overlap when each starts before the other ends; touching ends
// do not overlap.
inline bool overlaps(const Event& a, const Event& b) { return a.start < b.stop && b.start < a.stop; }

}  // namespace epg
