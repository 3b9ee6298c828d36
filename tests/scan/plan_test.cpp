/*
 * Checks the channel plans a blind scan walks through, at two levels. channelOf is called directly
 * for channel numbers at the edges of each raster, while the scanPlan verb is called through the
 * dispatcher for whole terrestrial and cable plans. Expected lists are built from evenly spaced
 * runs, and both sides are turned into text so that order counts and a mismatch is readable. The
 * country test also compares its own groups with the country table, so a country added to the
 * table has to be given a group here.
 */
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scan/plan.h"
#include "scan/tables.h"
#include "scan_fixture.h"

namespace {

using core::scan::Raster;

// One terrestrial channel of a plan. Whole numbers let frequencies be compared exactly.
struct Entry {
    int freqKHz, bandwidthMHz;
    bool operator==(const Entry&) const = default;
};

// Keeps the order of the reply, which is the order the tests compare. It reads the terrestrial
// members only; the cable test walks the JSON itself to reach the variants.
std::vector<Entry> entriesOf(const json::Value& plan) {
    std::vector<Entry> out;
    for (const json::Value& e : plan.get("entries").array)
        out.push_back({int(e.get("freqKHz").number), int(e.get("bandwidthMHz").number)});
    return out;
}

// A run of count channels ends at first + step * (count - 1): 28 channels from 474000 in steps of
// 8000 end at 690000.
std::vector<Entry> spaced(int first, int count, int step, int bandwidth) {
    std::vector<Entry> out;
    for (int k = 0; k < count; ++k) out.push_back({first + step * k, bandwidth});
    return out;
}

// The first list is taken by value, so the caller's copy stays unchanged and a shared run such as
// uk can be used again.
std::vector<Entry> joined(std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes entries like "474000/8 482000/8 ", so a failed comparison prints the plans instead of raw
// bytes.
std::string text(const std::vector<Entry>& entries) {
    std::ostringstream s;
    for (const Entry& e : entries) s << e.freqKHz << "/" << e.bandwidthMHz << " ";
    return s.str();
}

class ScanPlan : public scantest::ScanVerbs {
protected:
    // If the call fails, parsed has already recorded a test failure and hands over an empty value.
    std::vector<Entry> plan(const std::string& params) { return entriesOf(parsed("scanPlan", params)); }
};

// Needs no dispatcher, hence TEST and not TEST_F. The pairs sit where the spacing breaks: US
// channel 4 is at 69000 and 5 at 79000, not 75000, and CN jumps from 562000 at channel 24 to
// 610000 at 25. Within a run the step is regular, as in Cept 21 to 60: 474000 + 39 * 8000 =
// 786000.
TEST(Raster, ChannelCentresAtTheBandEdges) {
    struct Case {
        Raster raster;
        int n, freqKHz, bandwidthMHz;
    } cases[] = {
        {Raster::Cept, 5, 177500, 7},   {Raster::Cept, 12, 226500, 7},  {Raster::Cept, 13, 410000, 8},
        {Raster::Cept, 21, 474000, 8},  {Raster::Cept, 60, 786000, 8},  {Raster::It, 1, 177500, 7},
        {Raster::It, 4, 203500, 7},     {Raster::It, 7, 226500, 7},     {Raster::It, 8, 370000, 8},
        {Raster::It, 21, 474000, 8},    {Raster::Au, 6, 177500, 7},     {Raster::Au, 12, 219500, 7},
        {Raster::Au, 13, 424500, 7},    {Raster::Au, 28, 529500, 7},    {Raster::Us, 2, 57000, 6},
        {Raster::Us, 4, 69000, 6},      {Raster::Us, 5, 79000, 6},      {Raster::Us, 6, 85000, 6},
        {Raster::Us, 7, 177000, 6},     {Raster::Us, 13, 213000, 6},    {Raster::Us, 14, 473000, 6},
        {Raster::Us, 36, 605000, 6},    {Raster::Jp, 13, 473143, 6},    {Raster::Jp, 52, 707143, 6},
        {Raster::Cn, 6, 171000, 8},     {Raster::Cn, 12, 219000, 8},    {Raster::Cn, 13, 474000, 8},
        {Raster::Cn, 24, 562000, 8},    {Raster::Cn, 25, 610000, 8},    {Raster::Cn, 48, 794000, 8},
    };
    for (const Case& c : cases) {
        core::scan::PlanChannel ch = core::scan::channelOf(c.raster, c.n);
        // The raster is printed as its number, in the order of the enum.
        EXPECT_EQ(ch.freqKHz, c.freqKHz) << int(c.raster) << " channel " << c.n;
        EXPECT_EQ(ch.bandwidthMHz, c.bandwidthMHz) << int(c.raster) << " channel " << c.n;
    }
}

// An unknown region gets the uk plan, and so does one that is empty or not a string. Matching is
// case-sensitive: "uk-full" gives 40 channels but "Uk-Full" falls back to 28. Both "au" and "AU"
// are known names. The country member has no effect on a terrestrial plan.
TEST_F(ScanPlan, RegionsAndTheirFallbacks) {
    const std::vector<Entry> uk = spaced(474000, 28, 8000, 8);
    const std::vector<Entry> full = spaced(474000, 40, 8000, 8);
    // VHF channels 6 to 12, then UHF from 529500, which is channel 28 of the Au raster. The 24 UHF
    // channels end at 690500.
    const std::vector<Entry> au = joined(
        {{177500, 7}, {184500, 7}, {191500, 7}, {198500, 7}, {205500, 7}, {212500, 7}, {219500, 7}},
        spaced(529500, 24, 7000, 7));
    // Written as separate runs because the US raster has gaps: 5 low channels, 7 from 177000 and
    // 23 from 473000 make 35, ending at 605000.
    const std::vector<Entry> us = joined({{57000, 6}, {63000, 6}, {69000, 6}, {79000, 6}, {85000, 6}},
                                         joined(spaced(177000, 7, 6000, 6), spaced(473000, 23, 6000, 6)));
    struct Case {
        std::string params;
        std::vector<Entry> entries;
    } cases[] = {
        {"{}", uk},
        {"null", uk},
        {R"({"region":"uk"})", uk},
        {R"({"region":"GB"})", uk},
        {R"({"region":"gb"})", uk},
        {R"({"region":"Uk-Full"})", uk},
        {R"({"region":""})", uk},
        {R"({"region":5,"kind":7})", uk},
        {R"({"kind":"terrestrial","country":"AR"})", uk},
        {R"({"region":"uk-full"})", full},
        {R"({"region":"eu-full"})", full},
        {R"({"region":"au"})", au},
        {R"({"region":"AU"})", au},
        {R"({"region":"US"})", us},
        {R"({"region":"JP"})", spaced(473143, 40, 6000, 6)},
        {R"({"region":"IT"})", joined({{177500, 7}, {186000, 7}, {194500, 7}, {203500, 7}, {212500, 7}, {219500, 7},
                                       {226500, 7}},
                                      uk)},
        // Countries without a band plan, by ITU region.
        {R"({"region":"EG"})", joined(spaced(177500, 8, 7000, 7), full)},
        {R"({"region":"JM"})", us},
        {R"({"region":"IR"})", full},
        {R"({"region":"AF"})", full},
        {R"({"region":"FJ"})", full},
    };
    // Comparing the texts checks the order, the bandwidths and the length of the plan together.
    for (const Case& c : cases) EXPECT_EQ(text(plan(c.params)), text(c.entries)) << c.params;
}

// Every country of the table, grouped by the plan it must get: count,
// first and last frequency. The groups are written out here rather than
// read from the tables, and together they must name every country.
TEST_F(ScanPlan, EveryCountry) {
    // Count, first and last must agree with the raster's runs. For CN, channels 6 to 12, 13 to 24
    // and 25 to 48 give 7 + 12 + 24 = 43, from 171000 to 794000. For KR, 5 + 7 + 38 = 50, and the
    // last run ends at 473000 + 37 * 6000 = 695000.
    struct Case {
        std::string countries;
        size_t count;
        int first, last;
    } cases[] = {
        // Channels 21-48 (eu700, eu700t2, apt700, za, in, isdbtb8).
        {"GB IM JE GG IE FR ES PT BE LU GR CY MT BG SI SK HU LT LV EE DK SE FI NO IS LI MC SM VA AD CH "
         "DE AT CZ HR PL RO NL RS TH MY SG VN ID MM ZA IN BW AO MV LK",
         28, 474000, 690000},
        {"IT", 35, 177500, 690000},
        // Channels 21-60 (eu, cis, dtmb8).
        {"AL BA ME MK MD UA TR GI FO AX SJ RU BY KZ UZ KG TJ TM AM AZ GE MN HK MO LA", 40, 474000, 786000},
        {"AU", 31, 177500, 690500},
        {"NZ", 29, 474000, 698000},
        {"US PR VI GU AS MP UM CA MX", 35, 57000, 605000},
        {"KR DO BS", 50, 57000, 695000},
        {"PA TW CO PH CU", 38, 473000, 695000},
        {"BR AR CL PE VE EC BO PY UY CR NI HN GT SV", 45, 177000, 695000},
        {"JP", 40, 473143, 707143},
        {"CN", 43, 171000, 794000},
        // No band plan, ITU region 1: VHF 5-12 and UHF 21-60.
        {"AE BH DZ EG EH IL IQ JO KW LB LY MA OM PS QA SA SD SY TN YE BF BI BJ CD CF CG CI CM CV DJ ER ET GA GH "
         "GM GN GQ GW KE KM LR LS MG ML MR MU MW MZ NA NE NG RE RW SC SH SL SN SO SS ST SZ TD TG TZ UG YT ZM ZW",
         48, 177500, 786000},
        // No band plan, ITU region 2.
        {"AG AI AW BB BL BM BQ CW DM GD GL GP HT JM KN KY LC MF MQ MS PM SX TC TT VC VG BZ FK GF GS GY SR", 35,
         57000, 605000},
        // No band plan, ITU region 3 (Iran and Afghanistan included).
        {"IR AF BD BN BT CC CX IO KH KP NP PK TL AQ BV CK FJ FM HM KI MH NC NF NR NU PF PG PN PW SB TF TK TO TV VU "
         "WF WS",
         40, 474000, 786000},
    };
    // A multiset keeps a code that was written into two groups twice, so the comparison with the
    // table fails; a plain set would hide it.
    std::multiset<std::string> covered;
    for (const Case& c : cases) {
        std::istringstream codes(c.countries);
        for (std::string code; codes >> code;) {
            covered.insert(code);
            std::vector<Entry> e = plan(R"({"region":")" + code + R"("})");
            // Has to stop the test here, since front() and back() on an empty vector are
            // undefined.
            ASSERT_FALSE(e.empty()) << code;
            EXPECT_EQ(e.size(), c.count) << code;
            EXPECT_EQ(e.front().freqKHz, c.first) << code;
            EXPECT_EQ(e.back().freqKHz, c.last) << code;
        }
    }
    std::multiset<std::string> all;
    for (const auto& [code, country] : core::scan::tables().countries) all.insert(code);
    EXPECT_EQ(covered, all);
    // Pins the size as well, so a country removed from both the table and the groups is still
    // noticed.
    EXPECT_EQ(all.size(), 249u);
}

// The country decides the raster and the order in which symbol rates are listed. Codes are
// case-sensitive: "NL" puts 6875 first, while "nl" gets the default order like the unknown "XX".
// The default raster is 114000 + 93 * 8000 = 858000; CN is shifted up by 1000, and AR and BR use
// steps of 6000, so 219000 + 107 * 6000 = 861000.
TEST_F(ScanPlan, CableVariantsByCountry) {
    struct Case {
        std::string country;
        size_t count;
        int first, last;
        std::string variants;  // of the first entry
    } cases[] = {
        {"", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"XX", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"nl", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"JP", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"KR", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"US", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"MX", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"NL", 94, 114000, 858000, "6875/qam256 6875/qam64 6900/qam256 6900/qam64"},
        {"FR", 94, 114000, 858000, "6875/qam256 6875/qam64 6900/qam256 6900/qam64"},
        {"GB", 94, 114000, 858000, "6952/qam256 6952/qam64 6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"NO", 94, 114000, 858000, "6952/qam256 6952/qam64 6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"CN", 94, 115000, 859000, "6875/qam256 6875/qam64 6900/qam256 6900/qam64"},
        {"AR", 108, 219000, 861000, "5217/qam256 5217/qam64"},
        {"BR", 108, 219000, 861000, "5217/qam256 5217/qam64"},
        {"DE", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
        {"AU", 94, 114000, 858000, "6900/qam256 6900/qam64 6875/qam256 6875/qam64"},
    };
    for (const Case& c : cases) {
        // The region is always AR here, although the expected plans differ, which shows that a
        // cable plan follows country and not region.
        json::Value r = parsed("scanPlan", R"({"kind":"cable","region":"AR","country":")" + c.country + R"("})");
        const json::Array& entries = r.get("entries").array;
        // Guards the front() and back() calls below, as the expected counts are all above zero.
        ASSERT_EQ(entries.size(), c.count) << c.country;
        EXPECT_EQ(entries.front().get("freqKHz").number, c.first) << c.country;
        EXPECT_EQ(entries.back().get("freqKHz").number, c.last) << c.country;
        // Joins the variants in reply order, so a change of preference fails just as a missing
        // variant does.
        std::string variants;
        for (const json::Value& v : entries.front().get("variants").array) {
            if (!variants.empty()) variants += ' ';
            variants += std::to_string(int(v.get("symbolRateKsps").number));
            variants += '/';
            variants += v.get("modulation").string;
        }
        EXPECT_EQ(variants, c.variants) << c.country;
    }
    // Member order, and every entry carrying its own frequency.
    const std::string head =
              R"({"entries":[{"freqKHz":219000,"variants":[{"system":"dvbc","freqKHz":219000,"symbolRateKsps":5217,)"
              R"("modulation":"qam256"},{"system":"dvbc","freqKHz":219000,"symbolRateKsps":5217,"modulation":"qam64"}]},)"
              R"({"freqKHz":225000,)";
    // Compares the raw start of the reply, because the order of members is a property of the text.
    // Here system comes before freqKHz, so members are not sorted by key.
    EXPECT_EQ(result("scanPlan", R"({"kind":"cable","country":"AR"})").substr(0, head.size()), head);
    // A country that isn't a string acts as if it were left out.
    EXPECT_EQ(result("scanPlan", R"({"kind":"cable","country":5})"), result("scanPlan", R"({"kind":"cable"})"));
}

TEST_F(ScanPlan, TerrestrialMemberOrder) {
    // The raw text must have freqKHz before bandwidthMHz, which plan() can't show because it looks
    // members up by name.
    const std::string head = R"({"entries":[{"freqKHz":177500,"bandwidthMHz":7},{"freqKHz":184500,"bandwidthMHz":7},)";
    EXPECT_EQ(result("scanPlan", R"({"region":"AU"})").substr(0, head.size()), head);
}

TEST_F(ScanPlan, UnknownKinds) {
    // Kinds are matched exactly, with no trimming or case folding. An empty string is an error
    // too, whereas a missing or numeric kind gives the terrestrial plan.
    for (std::string kind : {"satellite", "", "Cable", "terrestrial "})
        EXPECT_EQ(error("scanPlan", R"({"kind":")" + kind + R"("})"), "E_BAD_PARAMS unknown scanPlan kind: " + kind);
}

}  // namespace
