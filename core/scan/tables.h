// The constant tables behind scan plans: countries with their group and ITU
// region, the band plan of each country that has one, and the band plans.
// Built once, on first use, and read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace core::scan {

// How a band plan numbers its channels (see channelOf in plan.h).
enum class Raster { Cept, It, Au, Us, Jp, Cn };

struct Country {
    std::string code;   // ISO 3166 alpha-2, upper case
    std::string group;  // "eu", "cis", "me", "af", "na", "la", "as" or "oc"
    int32_t ituRegion = 0;
};

// A range of channel numbers; first > last when empty.
struct ChannelRange {
    int32_t first = 0;
    int32_t last = -1;
};

struct BandPlan {
    std::string name;
    Raster raster = Raster::Cept;
    ChannelRange vhf;
    ChannelRange uhf;
};

struct Tables {
    std::map<std::string, Country, std::less<>> countries;
    std::map<std::string, std::string, std::less<>> countryPlan;  // country code -> band plan name
    std::map<std::string, BandPlan, std::less<>> plans;

    const Country* country(std::string_view code) const;
    // The band plan of a country, or nullptr when it has none.
    const BandPlan* planOf(std::string_view code) const;
};

const Tables& tables();

}  // namespace core::scan
