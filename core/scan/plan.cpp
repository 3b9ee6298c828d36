/*
 * Turns a region or country code into the frequencies a scan steps through. For terrestrial, a
 * code found in the country table is expanded channel by channel through channelOf, using its band
 * plan or, lacking one, a fallback by ITU region; other names go to fixed lists that bypass the
 * rasters. For cable, the code picks the bounds, the step and an ordered list of symbol rate and
 * modulation pairs.
 */
#include "scan/plan.h"

#include <initializer_list>
#include <iterator>

namespace core::scan {
namespace {

void appendRange(std::vector<PlanChannel>& out, Raster raster, ChannelRange range) {
    // Both ends are included, and an empty range such as {0, -1} adds nothing, so a plan without
    // VHF needs no test of its own.
    for (int32_t n = range.first; n <= range.last; ++n) out.push_back(channelOf(raster, n));
}

std::vector<PlanChannel> evenlySpaced(int32_t firstKHz, int32_t count, int32_t stepKHz, int32_t bandwidthMHz) {
    std::vector<PlanChannel> out;
    for (int32_t k = 0; k < count; ++k) out.push_back({firstKHz + stepKHz * k, bandwidthMHz});
    return out;
}

// The plans of the names that predate country codes.
std::vector<PlanChannel> legacyPlan(std::string_view region) {
    if (region == "au") {
        std::vector<PlanChannel> out;
        for (int32_t f : {177500, 184500, 191500, 198500, 205500, 212500, 219500}) out.push_back({f, 7});
        for (const PlanChannel& c : evenlySpaced(529500, 24, 7000, 7)) out.push_back(c);
        return out;
    }
    // Forty channels end at 474000 + 39 * 8000 = 786000 kHz, channel 60 of the Cept raster; the 28
    // of the default below end at 690000 kHz, channel 48.
    if (region == "uk-full" || region == "eu-full") return evenlySpaced(474000, 40, 8000, 8);
    return evenlySpaced(474000, 28, 8000, 8);
}

constexpr CableVariant kDefaultVariants[] = {
    {6900, "qam256"}, {6900, "qam64"}, {6875, "qam256"}, {6875, "qam64"}};

std::vector<CableVariant> defaultVariants() { return {std::begin(kDefaultVariants), std::end(kDefaultVariants)}; }

// The country's own rate first, then the default rates that differ from it.
std::vector<CableVariant> variantsLedBy(int32_t symbolRateKsps) {
    std::vector<CableVariant> out{{symbolRateKsps, "qam256"}, {symbolRateKsps, "qam64"}};
    // For 6875 this adds the two 6900 entries, four variants in all; 6952 matches no default rate,
    // so all four are added, making six.
    for (const CableVariant& v : kDefaultVariants)
        if (v.symbolRateKsps != symbolRateKsps) out.push_back(v);
    return out;
}

bool isOneOf(std::string_view code, std::initializer_list<std::string_view> codes) {
    for (std::string_view c : codes)
        if (code == c) return true;
    return false;
}

}  // namespace

PlanChannel channelOf(Raster raster, int32_t n) {
    switch (raster) {
        case Raster::It: {
            static constexpr int32_t kVhf[] = {177500, 186000, 194500, 203500, 212500, 219500, 226500};
            // Other numbers would index outside the table, so they take the 8 MHz formula: channel
            // 21 gives 306000 + 168000 = 474000 kHz.
            if (n >= 1 && n <= 7) return {kVhf[n - 1], 7};
            return {306000 + 8000 * n, 8};
        }
        case Raster::Au:
            return {(n >= 13 ? 333500 : 135500) + 7000 * n, 7};
        case Raster::Us: {
            // The spacing stays 6 MHz while the offset jumps between bands: channel 4 is at 69000
            // kHz, 5 at 79000, 7 at 177000 and 14 at 473000.
            int32_t offset = n <= 4 ? 45000 : n <= 6 ? 49000 : n <= 13 ? 135000 : 389000;
            return {6000 * n + offset, 6};
        }
        case Raster::Jp:
            return {395143 + 6000 * n, 6};
        case Raster::Cn: {
            int32_t base = n <= 12 ? 123000 : n <= 24 ? 370000 : 410000;
            return {base + 8000 * n, 8};
        }
        case Raster::Cept:
            break;
    }
    if (n >= 13) return {306000 + 8000 * n, 8};
    return {142500 + 7000 * n, 7};
}

std::vector<PlanChannel> terrestrialPlan(std::string_view region) {
    const Tables& t = tables();
    const Country* country = t.country(region);
    if (!country) return legacyPlan(region);
    std::vector<PlanChannel> out;
    // A band plan wins over the ITU region: GU is in region 3 but gets the Us raster through its
    // plan.
    if (const BandPlan* plan = t.planOf(region)) {
        appendRange(out, plan->raster, plan->vhf);
        appendRange(out, plan->raster, plan->uhf);
    } else if (country->ituRegion == 2) {
        appendRange(out, Raster::Us, {2, 13});
        appendRange(out, Raster::Us, {14, 36});
    } else if (country->ituRegion == 1) {
        appendRange(out, Raster::Cept, {5, 12});
        appendRange(out, Raster::Cept, {21, 60});
    } else {
        appendRange(out, Raster::Cept, {21, 60});
    }
    return out;
}

CablePlan cablePlan(std::string_view code) {
    const Country* country = tables().country(code);
    CablePlan plan{114000, 858000, 8000, defaultVariants()};
    if (!country || isOneOf(code, {"JP", "KR"}) || country->group == "na") return plan;
    if (isOneOf(code, {"NL", "BE", "DK", "SE", "PL", "FR"})) {
        plan.variants = variantsLedBy(6875);
    } else if (isOneOf(code, {"NO", "GB"})) {
        plan.variants = variantsLedBy(6952);
    } else if (code == "CN") {
        // The whole plan is replaced, with both bounds 1 MHz above the default, so the count stays
        // at 94 frequencies.
        plan = {115000, 859000, 8000, variantsLedBy(6875)};
    } else if (country->group == "la") {
        plan = {219000, 861000, 6000, {{5217, "qam256"}, {5217, "qam64"}}};
    }
    return plan;
}

}  // namespace core::scan
