// Frequency plans for a scan: terrestrial channel centres by country or
// legacy region name, and cable frequencies with the DVB-C settings to try.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/tables.h"

namespace core::scan {

struct PlanChannel {
    int32_t freqKHz = 0;
    int32_t bandwidthMHz = 0;
};

// Centre and width of channel n in a raster.
PlanChannel channelOf(Raster raster, int32_t n);

// VHF channels ascending, then UHF channels ascending. `region` is a country
// code of the country table (exact case) or a legacy name ("uk", "uk-full",
// "eu-full", "au"); anything else gives the "uk" plan.
std::vector<PlanChannel> terrestrialPlan(std::string_view region);

struct CableVariant {
    int32_t symbolRateKsps = 0;
    std::string_view modulation;  // "qam256" or "qam64"
};

struct CablePlan {
    int32_t firstKHz = 0;
    int32_t lastKHz = 0;  // inclusive
    int32_t stepKHz = 0;
    std::vector<CableVariant> variants;  // tried in order at every frequency
};

// By upper-case country code; empty or unknown codes get the default plan.
CablePlan cablePlan(std::string_view country);

}  // namespace core::scan
