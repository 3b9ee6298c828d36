/*
 * Checks how scanNitPlan turns one transport from a NIT into something to tune, given the tuning
 * the scan started from. A request yields either a skip reason or a main tuning with a list of
 * alternatives, and the cases compare that whole reply. Members the transport lacks or gives badly
 * are filled from the first tuning and then from fixed defaults, so most cases vary just one of
 * these sources. The last test covers parameter checks for this verb and for scanLateNit.
 */
#include <string>

#include "scan_fixture.h"

namespace {

class NitPlan : public scantest::ScanVerbs {
protected:
    // The three arguments are raw JSON texts. An empty systems string leaves the member out of the
    // request, which isn't the same as sending an empty list. The S2X system case relies on this:
    // with no list given, dvbs2x counts as unsupported.
    std::string plan(const std::string& first, const std::string& transport, const std::string& systems = "") {
        std::string params = R"({"first":)" + first + R"(,"transport":)" + transport;
        if (!systems.empty()) params += R"(,"systems":)" + systems;
        return result("scanNitPlan", params + "}");
    }
};

// The transport belongs to another family than the first tuning, or one of them names no system
// that can be matched.
const std::string kOtherSystem = R"({"skip":"other-system"})";
// The family fits, but the transport needs S2X or C2 and the systems list doesn't name dvbs2x or
// dvbc2.
const std::string kUnsupported = R"({"skip":"unsupported"})";
// Neither the main frequency nor an alternative survives the checks. Strings holding digits, such
// as "474000", don't count as frequencies.
const std::string kNoFrequency = R"({"skip":"no-frequency"})";

// The cases near the end fix the band limits together with those in TuningsByFamily. Terrestrial
// accepts 47000 to 1000000 kHz, so 46999 and 1000001 are refused here while both limits tune
// there; cable accepts 1002000 but not 1002001. For C2 it is the c2 object that counts: a dvbc2
// system without one is another system even when dvbc2 is supported, while dvbc with one needs
// that support. The 5 in a systems list shows that entries which aren't strings do no harm.
TEST_F(NitPlan, SkipReasons) {
    struct Case {
        std::string name, first, transport, systems, expected;
    } cases[] = {
        {"terrestrial tuner, satellite transport", R"({"system":"dvbt"})", R"({"system":"dvbs2","freqKHz":474000})", "",
         kOtherSystem},
        {"terrestrial transport without system", R"({"system":"dvbt2"})", R"({"freqKHz":474000})", "", kOtherSystem},
        {"cable tuner, DVB-C2 system without c2 data", R"({"system":"dvbc"})", R"({"system":"dvbc2","freqKHz":474000})",
         R"(["dvbc2"])", kOtherSystem},
        {"satellite tuner, cable transport", R"({"system":"dvbs"})", R"({"system":"dvbc","freqKHz":11000000})", "",
         kOtherSystem},
        {"ATSC tuner", R"({"system":"atsc"})", R"({"system":"dvbt","freqKHz":474000})", "", kOtherSystem},
        {"tuner without system", "{}", R"({"system":"dvbt","freqKHz":474000})", "", kOtherSystem},
        {"IP tuner", R"({"system":"ip"})", R"({"system":"dvbt","freqKHz":474000})", "", kOtherSystem},
        {"S2X flag without dvbs2x support", R"({"system":"dvbs2"})", R"({"system":"dvbs2","s2x":true,"freqKHz":11000000})",
         R"(["dvbs","dvbs2"])", kUnsupported},
        {"S2X system without dvbs2x support", R"({"system":"dvbs2"})", R"({"system":"dvbs2x","freqKHz":11000000})", "",
         kUnsupported},
        {"C2 without dvbc2 support", R"({"system":"dvbc"})", R"({"system":"dvbc","c2":{"tuningFreqKHz":474000}})",
         R"(["dvbc",5])", kUnsupported},
        // The family's verdict comes before the frequencies are looked at.
        {"other system without frequency", R"({"system":"dvbt"})", R"({"system":"dvbs"})", "", kOtherSystem},
        {"no frequency at all", R"({"system":"dvbt"})", R"({"system":"dvbt"})", "", kNoFrequency},
        {"frequencies outside the terrestrial band", R"({"system":"dvbt"})",
         R"({"system":"dvbt","freqKHz":46999,"altFreqKHz":[1000001,-5,0,"474000"]})", "", kNoFrequency},
        {"C2 frequency outside the cable band", R"({"system":"dvbc"})",
         R"({"system":"dvbc","freqKHz":1002001,"c2":{"tuningFreqKHz":1002001}})", R"(["dvbc2"])", kNoFrequency},
        {"frequency that is not a number", R"({"system":"dvbs"})", R"({"system":"dvbs","freqKHz":"11000000"})", "",
         kNoFrequency},
    };
    // A skip reply holds the reason alone, so a tuning or alts member beside it would fail the
    // comparison.
    for (const Case& c : cases) EXPECT_SAME_JSON(plan(c.first, c.transport, c.systems), c.expected) << c.name;
}

// Bandwidth comes from the transport, else from the first tuning, else 8. The transport's 10 and 1
// are rejected and its 7.9 becomes 7, but the first tuning's 1.7 is just truncated to 1. Cable
// modulation and symbol rate fall back the same way, ending at qam256 and 6900; a satellite symbol
// rate ends at 0. Alternatives keep their order and repeats: with main 474000, the list 490000,
// 474000, 0, 2000000, 482000, 490000 leaves 490000, 482000, 490000. If the main frequency is
// invalid, the first valid alternative takes its place.
TEST_F(NitPlan, TuningsByFamily) {
    struct Case {
        std::string name, first, transport, systems, expected;
    } cases[] = {
        // Terrestrial.
        {"T2 with an impossible bandwidth takes the first tuning's", R"({"system":"dvbt","bandwidthMHz":7})",
         R"({"system":"dvbt2","freqKHz":474000,"plpId":0,"bandwidthMHz":10})", "",
         R"({"tuning":{"bandwidthMHz":7,"freqKHz":474000,"plpId":0,"system":"dvbt2"},"alts":[]})"},
        {"T2 bandwidth falls back to 8", R"({"system":"dvbt"})",
         R"({"system":"dvbt2","freqKHz":474000,"plpId":3,"bandwidthMHz":1})", "",
         R"({"tuning":{"bandwidthMHz":8,"freqKHz":474000,"plpId":3,"system":"dvbt2"},"alts":[]})"},
        {"first tuning's bandwidth is taken as it is", R"({"system":"dvbt2","bandwidthMHz":1.7})",
         R"({"system":"dvbt","freqKHz":474000,"plpId":3})", "",
         R"({"tuning":{"bandwidthMHz":1,"freqKHz":474000,"system":"dvbt"},"alts":[]})"},
        {"a valid transport bandwidth is truncated", R"({"system":"dvbt","bandwidthMHz":8})",
         R"({"system":"dvbt","freqKHz":1000000,"bandwidthMHz":7.9})", "",
         R"({"tuning":{"bandwidthMHz":7,"freqKHz":1000000,"system":"dvbt"},"alts":[]})"},
        {"negative PLP left out", R"({"system":"dvbt"})", R"({"system":"dvbt2","freqKHz":47000,"plpId":-1})", "",
         R"({"tuning":{"bandwidthMHz":8,"freqKHz":47000,"system":"dvbt2"},"alts":[]})"},
        {"any dvbt-prefixed system tunes as dvbt", R"({"system":"dvbt"})", R"({"system":"dvbtx","freqKHz":474000,"plpId":1})",
         "", R"({"tuning":{"bandwidthMHz":8,"freqKHz":474000,"system":"dvbt"},"alts":[]})"},
        {"invalid main frequency, one valid alternative", R"({"system":"dvbt"})",
         R"({"system":"dvbt","freqKHz":1200000,"altFreqKHz":[1200000,482000]})", "",
         R"({"tuning":{"bandwidthMHz":8,"freqKHz":482000,"system":"dvbt"},"alts":[]})"},
        {"alternatives in order, the main one and invalid ones left out", R"({"system":"dvbt"})",
         R"({"system":"dvbt","freqKHz":474000,"altFreqKHz":[490000,474000,0,2000000,482000,490000]})", "",
         R"({"tuning":{"bandwidthMHz":8,"freqKHz":474000,"system":"dvbt"},"alts":[)"
         R"({"bandwidthMHz":8,"freqKHz":490000,"system":"dvbt"},{"bandwidthMHz":8,"freqKHz":482000,"system":"dvbt"},)"
         R"({"bandwidthMHz":8,"freqKHz":490000,"system":"dvbt"}]})"},
        // Cable.
        {"cable with unknown modulation takes the first tuning's", R"({"system":"dvbc","modulation":"qam64"})",
         R"({"system":"dvbc","freqKHz":346000,"symbolRateKsps":6875,"modulation":"qam16"})", "",
         R"({"tuning":{"freqKHz":346000,"modulation":"qam64","symbolRateKsps":6875,"system":"dvbc"},"alts":[]})"},
        {"cable falls back to qam256 and 6900", R"({"system":"dvbc2"})",
         R"({"system":"dvbc","freqKHz":1002000,"symbolRateKsps":0,"modulation":"auto"})", "",
         R"({"tuning":{"freqKHz":1002000,"modulation":"qam256","symbolRateKsps":6900,"system":"dvbc"},"alts":[]})"},
        {"cable keeps a known modulation, takes the first tuning's rate", R"({"system":"dvbc","symbolRateKsps":6952})",
         R"({"system":"dvbc","freqKHz":114000,"modulation":"qam128","altFreqKHz":[122000]})", "",
         R"({"tuning":{"freqKHz":114000,"modulation":"qam128","symbolRateKsps":6952,"system":"dvbc"},)"
         R"("alts":[{"freqKHz":122000,"modulation":"qam128","symbolRateKsps":6952,"system":"dvbc"}]})"},
        {"C2 tunes at its own frequency with the transport's alternatives",
         R"({"system":"dvbc","symbolRateKsps":6875,"modulation":"qam64"})",
         R"({"system":"dvbc2","freqKHz":474000,"altFreqKHz":[474000,482000],)"
         R"("c2":{"plpId":1,"dataSliceId":2,"tuningFreqKHz":498000,"tuningFreqType":0,"bandwidthMHz":8}})",
         R"(["dvbc2"])",
         R"({"tuning":{"c2":{"bandwidthMHz":8,"dataSliceId":2,"plpId":1},"freqKHz":498000,"modulation":"qam64",)"
         R"("symbolRateKsps":6875,"system":"dvbc"},"alts":[{"c2":{"bandwidthMHz":8,"dataSliceId":2,"plpId":1},)"
         R"("freqKHz":482000,"modulation":"qam64","symbolRateKsps":6875,"system":"dvbc"}]})"},
        {"C2 members absent are null, tuning type kept when non-zero", R"({"system":"dvbc"})",
         R"({"c2":{"tuningFreqKHz":498000,"tuningFreqType":2,"bandwidthMHz":0}})", R"(["dvbc2"])",
         R"({"tuning":{"c2":{"dataSliceId":null,"plpId":null,"tuningFreqType":2},"freqKHz":498000,)"
         R"("modulation":"qam256","symbolRateKsps":6900,"system":"dvbc"},"alts":[]})"},
        // Satellite.
        {"satellite without polarization gets H", R"({"system":"dvbs2","symbolRateKsps":27500})",
         R"({"system":"dvbs","freqKHz":11727250,"modulation":"auto","rolloff":0,"isi":4})", "",
         R"({"tuning":{"freqKHz":11727250,"polarization":"H","symbolRateKsps":27500,"system":"dvbs"},"alts":[]})"},
        {"S2 with every member", R"({"system":"dvbs","lnb":{"lof":9750000},"diseqc":null})",
         R"({"system":"dvbs2","freqKHz":11493750,"symbolRateKsps":22000,"polarization":"V","modulation":"8psk",)"
         R"("fec":"2/3","rolloff":0.2,"isi":1,"altFreqKHz":[2e7]})",
         "",
         R"({"tuning":{"diseqc":null,"fec":"2/3","freqKHz":11493750,"lnb":{"lof":9750000},"modulation":"8psk",)"
         R"("polarization":"V","rolloff":0.2,"streamId":1,"symbolRateKsps":22000,"system":"dvbs2"},"alts":[)"
         R"({"diseqc":null,"fec":"2/3","freqKHz":20000000,"lnb":{"lof":9750000},"modulation":"8psk",)"
         R"("polarization":"V","rolloff":0.2,"streamId":1,"symbolRateKsps":22000,"system":"dvbs2"}]})"},
        {"S2X with support", R"({"system":"dvbs2"})", R"({"system":"dvbs2","s2x":true,"freqKHz":11523250,"isi":3})",
         R"(["dvbs","dvbs2","dvbs2x"])",
         R"({"tuning":{"freqKHz":11523250,"polarization":"H","streamId":3,"symbolRateKsps":0,"system":"dvbs2x"},"alts":[]})"},
        {"numbers echo with six significant digits, members in key order",
         R"({"system":"dvbs","lnb":{"z":[1.5e300,-0.0],"lof":0.1234567,"a":true}})",
         R"({"system":"dvbs","freqKHz":11727250.5,"symbolRateKsps":27500.25})", "",
         R"({"tuning":{"freqKHz":1.17273e+07,"lnb":{"a":true,"lof":0.123457,"z":[1.5e+300,0]},)"
         R"("polarization":"H","symbolRateKsps":27500.2,"system":"dvbs"},"alts":[]})"},
    };
    // Members that don't apply to the chosen system must be absent from the reply. The plpId is
    // dropped for dvbt, and modulation, rolloff and isi are dropped for dvbs, while for S2 isi
    // comes back as streamId. The lnb and diseqc members come from the first tuning, and a null
    // diseqc is still copied. In the C2 case the alternative 474000 is dropped for matching the
    // transport's freqKHz, although the main tuning uses 498000.
    for (const Case& c : cases) EXPECT_SAME_JSON(plan(c.first, c.transport, c.systems), c.expected) << c.name;
}

// Both members must be present and be objects; an array, a null or a string is refused. An empty
// object is enough to pass, as the tuner without system in SkipReasons shows by getting a skip
// reason instead of an error.
TEST_F(NitPlan, BadParams) {
    for (std::string params : {R"({})", R"({"first":{}})", R"({"transport":{}})", R"({"first":[],"transport":{}})",
                               R"({"first":{},"transport":null})"})
        EXPECT_EQ(error("scanNitPlan", params), "E_BAD_PARAMS first and transport objects required") << params;
    // scanLateNit applies the same rule but names its own members in the message, so the two texts
    // have to be kept apart.
    EXPECT_EQ(error("scanLateNit", R"({"first":{},"late":"x"})"), "E_BAD_PARAMS first and late objects required");
    EXPECT_EQ(error("scanLateNit", R"({"late":{}})"), "E_BAD_PARAMS first and late objects required");
}

}  // namespace
