/*
 * Expands compact rows, in which one string lists many country codes, into three maps: country by
 * code, band plan name by code, and band plan by name. A single build fills them on the first call
 * to tables(), and callers then share that const object. Finding a country's band plan takes two
 * steps, from code to plan name and from name to plan. Country codes are upper case, plan names
 * are lower case, and lookups compare exactly.
 */
#include "scan/tables.h"

#include <string_view>

namespace core::scan {
namespace {

struct Group {
    const char* name;
    int32_t ituRegion;
    const char* countries;  // codes separated by single spaces
};

// Where a list is split over several literals, each part but the last must end with a space;
// without it the codes on either side of the break, such as ME and MK, would merge into one.
constexpr Group kGroups[] = {
    {"eu", 1,
     "AD AL AT AX BA BE BG CH CY CZ DE DK EE ES FI FO FR GB GG GI GR HR HU IE IM IS IT JE LI LT LU LV MC MD ME "
     "MK MT NL NO PL PT RO RS SE SI SJ SK SM TR UA VA"},
    {"cis", 1, "AM AZ BY GE KG KZ MN RU TJ TM UZ"},
    {"me", 1, "AE BH DZ EG EH IL IQ IR JO KW LB LY MA OM PS QA SA SD SY TN YE"},
    {"af", 1,
     "AO BF BI BJ BW CD CF CG CI CM CV DJ ER ET GA GH GM GN GQ GW KE KM LR LS MG ML MR MU MW MZ NA NE NG RE RW "
     "SC SH SL SN SO SS ST SZ TD TG TZ UG YT ZA ZM ZW"},
    {"na", 2,
     "AG AI AW BB BL BM BQ BS CA CU CW DM DO GD GL GP HT JM KN KY LC MF MQ MS MX PM PR SX TC TT US VC VG VI"},
    {"la", 2, "AR BO BR BZ CL CO CR EC FK GF GS GT GY HN NI PA PE PY SR SV UY VE"},
    {"as", 3, "AF BD BN BT CC CN CX HK ID IN IO JP KH KP KR LA LK MM MO MV MY NP PH PK SG TH TL TW VN"},
    {"oc", 3, "AQ AS AU BV CK FJ FM GU HM KI MH MP NC NF NR NU NZ PF PG PN PW SB TF TK TO TV UM VU WF WS"},
};

// Iran and Afghanistan sit in ITU region 3 whatever their group.
constexpr std::string_view kRegion3Exceptions[] = {"IR", "AF"};

struct PlanRow {
    const char* name;
    Raster raster;
    ChannelRange vhf;
    ChannelRange uhf;
    const char* countries;
};

constexpr ChannelRange kNoVhf{0, -1};

// A code listed here must also be in kGroups, because terrestrialPlan looks up the country first
// and treats a code it cannot find there as a legacy name.
constexpr PlanRow kPlans[] = {
    {"eu700", Raster::Cept, kNoVhf, {21, 48},
     "GB IM JE GG IE FR ES PT BE LU GR CY MT BG SI SK HU LT LV EE DK SE FI NO IS LI MC SM VA AD CH"},
    {"eu700t2", Raster::Cept, kNoVhf, {21, 48}, "DE AT CZ HR PL RO NL RS"},
    {"it", Raster::It, {1, 7}, {21, 48}, "IT"},
    {"eu", Raster::Cept, kNoVhf, {21, 60}, "AL BA ME MK MD UA TR GI FO AX SJ"},
    {"cis", Raster::Cept, kNoVhf, {21, 60}, "RU BY KZ UZ KG TJ TM AM AZ GE MN"},
    {"au", Raster::Au, {6, 12}, {28, 51}, "AU"},
    {"nz", Raster::Cept, kNoVhf, {21, 49}, "NZ"},
    {"apt700", Raster::Cept, kNoVhf, {21, 48}, "TH MY SG VN ID MM"},
    {"za", Raster::Cept, kNoVhf, {21, 48}, "ZA"},
    {"in", Raster::Cept, kNoVhf, {21, 48}, "IN"},
    {"atsc", Raster::Us, {2, 13}, {14, 36}, "US PR VI GU AS MP UM"},
    {"atsc1", Raster::Us, {2, 13}, {14, 36}, "CA MX"},
    {"atsc51", Raster::Us, {2, 13}, {14, 51}, "KR"},
    {"atsc51a", Raster::Us, {2, 13}, {14, 51}, "DO BS"},
    {"dvb6", Raster::Us, kNoVhf, {14, 51}, "PA TW"},
    {"dvb6t2", Raster::Us, kNoVhf, {14, 51}, "CO"},
    {"isdbtb", Raster::Us, {7, 13}, {14, 51}, "BR AR CL PE VE EC BO PY UY CR NI HN GT SV"},
    {"isdbtb8", Raster::Cept, kNoVhf, {21, 48}, "BW AO MV LK"},
    {"isdbtph", Raster::Us, kNoVhf, {14, 51}, "PH"},
    {"isdbtjp", Raster::Jp, kNoVhf, {13, 52}, "JP"},
    {"dtmb", Raster::Cn, {6, 12}, {13, 48}, "CN"},
    {"dtmb8", Raster::Cept, kNoVhf, {21, 60}, "HK MO LA"},
    {"dtmb6", Raster::Us, kNoVhf, {14, 51}, "CU"},
};

template <typename F>
void forEachCode(std::string_view list, F&& f) {
    while (!list.empty()) {
        size_t space = list.find(' ');
        // For the last code find returns npos, and substr then takes the rest of the list. Two
        // spaces in a row would pass an empty code to f.
        f(list.substr(0, space));
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
}

Tables build() {
    Tables t;
    for (const Group& g : kGroups) {
        forEachCode(g.countries, [&](std::string_view code) {
            // An exception replaces the group's region for that code alone: IR keeps the group
            // "me" but gets region 3. As it has no band plan, terrestrialPlan then gives it Cept
            // channels 21 to 60 and no VHF.
            int32_t region = g.ituRegion;
            for (std::string_view e : kRegion3Exceptions)
                if (code == e) region = 3;
            // emplace keeps an entry that is already there, so if a code were repeated in a later
            // row, the first row would win.
            t.countries.emplace(std::string(code), Country{std::string(code), g.name, region});
        });
    }
    for (const PlanRow& p : kPlans) {
        t.plans.emplace(p.name, BandPlan{p.name, p.raster, p.vhf, p.uhf});
        forEachCode(p.countries, [&](std::string_view code) { t.countryPlan.emplace(std::string(code), p.name); });
    }
    return t;
}

}  // namespace

const Country* Tables::country(std::string_view code) const {
    auto it = countries.find(code);
    // The pointer leads into the map and holds as long as this Tables is neither changed nor
    // destroyed; for the object behind tables() that lasts until static destruction.
    return it == countries.end() ? nullptr : &it->second;
}

const BandPlan* Tables::planOf(std::string_view code) const {
    auto it = countryPlan.find(code);
    if (it == countryPlan.end()) return nullptr;
    // build() takes the plan name and the plan itself from the same row, so this lookup succeeds
    // for the tables it makes; the null result covers a Tables filled some other way.
    auto plan = plans.find(it->second);
    return plan == plans.end() ? nullptr : &plan->second;
}

const Tables& tables() {
    // A function-local static is built under the runtime's one-time guard,
    // so concurrent first calls wait for one build.
    static const Tables built = build();
    return built;
}

}  // namespace core::scan
