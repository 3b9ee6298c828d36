// One event of the event information tables, as the document prints it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace si {

struct SiEvent {
    uint16_t onid = 0;
    uint16_t tsid = 0;
    uint16_t serviceId = 0;
    uint16_t eventId = 0;
    bool other = false;
    int64_t start = 0;
    uint32_t duration = 0;
    std::string lang;
    std::string title;
    std::string text;
    std::string extText;
    std::vector<uint8_t> genres;
    std::string seriesCrid;
    std::string episodeCrid;
    uint8_t rating = 0;
    bool compressed = false;
    int32_t pf = -1;
    std::vector<uint8_t> rawDescriptors;
};
using EventKey = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;  // onid, tsid, sid, event

}  // namespace si
