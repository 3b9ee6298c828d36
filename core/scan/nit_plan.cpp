/*
 * Works out how to tune a transport from a network table, with the first tuning filling gaps.
 * planFromNit takes the family from the first tuning, has that family's function build a template
 * without a frequency or give a skip reason, and then lists the main frequency and the
 * alternatives. writeNitPlan repeats the template for each frequency; it adds up the sizes
 * beforehand, so tunings over a limit are refused before one is written.
 */
#include "scan/nit_plan.h"

#include <set>
#include <string>

#include "json/writer.h"
#include "rpc/params.h"
#include "scan/tuning.h"

namespace core::scan {
namespace {

bool isNonEmptyString(const json::Value& v) { return v.isString() && !v.string.empty(); }

bool isPositive(const json::Value& v) { return v.isNumber() && v.number > 0; }

struct Frequencies {
    double main = 0;  // 0 when unusable
    std::vector<double> alternatives;
};

// 0 stands for a value that is missing, not positive or outside the family's range, so callers
// need only test for more than 0.
double usable(const json::Value& v, Family family) {
    return isPositive(v) && inFamilyRange(family, v.number) ? v.number : 0;
}

Frequencies frequenciesOf(const json::Value& transport, Family family) {
    Frequencies f;
    f.main = usable(transport.get("freqKHz"), family);
    const json::Value& alts = transport.get("altFreqKHz");
    // An alternative equal to the main frequency is dropped, so that it is not listed twice;
    // repeats among the alternatives remain.
    for (const json::Value& a : alts.array)
        if (usable(a, family) > 0 && a.number != f.main) f.alternatives.push_back(a.number);
    return f;
}

// Skip reasons in one place, as clients match them.
constexpr std::string_view kOtherSystem = "other-system";
// The transport fits the family, but the caller's list of systems lacks the one it needs.
constexpr std::string_view kUnsupported = "unsupported";
constexpr std::string_view kNoFrequency = "no-frequency";

// Builds a satellite template. The transport's values win and the first tuning supplies a missing
// symbol rate. The lnb and diseqc settings come from the first tuning alone, as they describe the
// receiving side.
NitPlan satellite(const json::Value& first, const json::Value& transport, const std::set<std::string, std::less<>>& systems) {
    NitPlan plan;
    std::string_view system = textOf(transport.get("system"));
    const json::Value& s2x = transport.get("s2x");
    // The flag outranks the name: a transport listed as dvbs2 with s2x set is planned as dvbs2x.
    if ((s2x.isBool() && s2x.boolean) || system == "dvbs2x") {
        if (!systems.count("dvbs2x")) return {kUnsupported, {}, {}};
        system = "dvbs2x";
    } else if (system != "dvbs" && system != "dvbs2") {
        return {kOtherSystem, {}, {}};
    }
    json::Value& t = plan.tuning;
    setMember(t, "system", stringValue(system));
    const json::Value& rate = transport.get("symbolRateKsps");
    const json::Value& firstRate = first.get("symbolRateKsps");
    setMember(t, "symbolRateKsps", numberValue(rate.isNumber() ? rate.number : firstRate.isNumber() ? firstRate.number : 0));
    const json::Value& polarization = transport.get("polarization");
    setMember(t, "polarization", isNonEmptyString(polarization) ? polarization : stringValue("H"));
    if (first.has("lnb")) setMember(t, "lnb", first.get("lnb"));
    if (first.has("diseqc")) setMember(t, "diseqc", first.get("diseqc"));
    const json::Value& modulation = transport.get("modulation");
    // Members without a definite value are left out: auto here, an empty fec and a rolloff of 0
    // below.
    if (isNonEmptyString(modulation) && modulation.string != "auto") setMember(t, "modulation", modulation);
    const json::Value& fec = transport.get("fec");
    if (isNonEmptyString(fec)) setMember(t, "fec", fec);
    const json::Value& rolloff = transport.get("rolloff");
    if (rolloff.isNumber() && rolloff.number != 0) setMember(t, "rolloff", rolloff);
    const json::Value& isi = transport.get("isi");
    if (isi.isNumber() && system != "dvbs") setMember(t, "streamId", isi);
    return plan;
}

NitPlan terrestrial(const json::Value& first, const json::Value& transport) {
    std::string_view system = textOf(transport.get("system"));
    if (system.substr(0, 4) != "dvbt") return {kOtherSystem, {}, {}};
    const json::Value& bw = transport.get("bandwidthMHz");
    // Truncates to whole MHz: 7.6 becomes 7, while 1.7 becomes 1, falls outside 6 to 8 and gives
    // way to the first tuning's width, or to 8 if that has none.
    int64_t bandwidth = bw.isNumber() ? rpc::saturateToInt64(bw.number) : 0;
    if (bandwidth < 6 || bandwidth > 8) {
        const json::Value& firstBw = first.get("bandwidthMHz");
        bandwidth = firstBw.isNumber() ? rpc::saturateToInt64(firstBw.number) : 8;
    }
    NitPlan plan;
    // A name that starts with dvbt but is not exactly dvbt2 is planned as dvbt, without a plpId.
    bool t2 = system == "dvbt2";
    setMember(plan.tuning, "system", stringValue(t2 ? "dvbt2" : "dvbt"));
    setMember(plan.tuning, "bandwidthMHz", numberValue(static_cast<double>(bandwidth)));
    const json::Value& plp = transport.get("plpId");
    if (t2 && plp.isNumber() && plp.number >= 0) setMember(plan.tuning, "plpId", plp);
    return plan;
}

// The first tuning's setting, or the fallback.
json::Value firstRateOr6900(const json::Value& first) {
    const json::Value& rate = first.get("symbolRateKsps");
    return rate.isNumber() ? rate : numberValue(6900);
}

json::Value firstModulationOrQam256(const json::Value& first) {
    const json::Value& modulation = first.get("modulation");
    return modulation.isString() ? modulation : stringValue("qam256");
}

NitPlan cable(const json::Value& first, const json::Value& transport) {
    if (textOf(transport.get("system")) != "dvbc") return {kOtherSystem, {}, {}};
    NitPlan plan;
    setMember(plan.tuning, "system", stringValue("dvbc"));
    const json::Value& rate = transport.get("symbolRateKsps");
    // A rate of 0 counts as absent, and the first tuning's rate or 6900 takes its place.
    setMember(plan.tuning, "symbolRateKsps", isPositive(rate) ? rate : firstRateOr6900(first));
    std::string_view modulation = textOf(transport.get("modulation"));
    // Any other modulation gives way to the first tuning's, or to qam256 if that has none.
    bool known = modulation == "qam64" || modulation == "qam128" || modulation == "qam256";
    setMember(plan.tuning, "modulation", known ? stringValue(modulation) : firstModulationOrQam256(first));
    return plan;
}

// Builds a dvbc template with the C2 details in a nested c2 member. The outer symbol rate and
// modulation come from the first tuning or the fallbacks, not from the network table.
NitPlan cableC2(const json::Value& first, const json::Value& c2, const std::set<std::string, std::less<>>& systems) {
    if (!systems.count("dvbc2")) return {kUnsupported, {}, {}};
    json::Value member = emptyOf(json::Kind::Object);
    setMember(member, "plpId", c2.get("plpId"));
    setMember(member, "dataSliceId", c2.get("dataSliceId"));
    for (std::string_view name : {"bandwidthMHz", "tuningFreqType"}) {
        const json::Value& v = c2.get(name);
        // A 0 is left out like a missing value.
        if (v.isNumber() && v.number != 0) setMember(member, name, v);
    }
    NitPlan plan;
    setMember(plan.tuning, "system", stringValue("dvbc"));
    setMember(plan.tuning, "symbolRateKsps", firstRateOr6900(first));
    setMember(plan.tuning, "modulation", firstModulationOrQam256(first));
    setMember(plan.tuning, "c2", std::move(member));
    return plan;
}

// The template's echo with "freqKHz" in its place among the members, in two
// pieces: the text before the frequency's value and the text after it.
struct TemplateText {
    std::string head, tail;
};

TemplateText templateText(const json::Value& tuning, size_t limit) {
    json::Value t = tuning;
    // The 0 is a placeholder that gives the frequency its place among the members; the offsets
    // taken around it mark the cut. If it comes first, {"freqKHz":0,"system":"dvbc"} splits into
    // {"freqKHz": and ,"system":"dvbc"}.
    setMember(t, "freqKHz", numberValue(0));
    json::Writer w;
    size_t from = 0, to = 0;
    w.beginObject();
    for (const auto& [k, e] : t.object) {
        w.key(k);
        if (k == "freqKHz") {
            from = w.text().size();
            w.number(0);
            to = w.text().size();
        } else if (!writeEchoWithin(w, e, limit)) {
            refuseTunings(limit);
        }
    }
    w.endObject();
    const std::string& text = w.text();
    return {text.substr(0, from), text.substr(to)};
}

}  // namespace

NitPlan planFromNit(const json::Value& first, const json::Value& transport, const json::Value& systemsParam) {
    std::set<std::string, std::less<>> systems;
    for (const json::Value& s : systemsParam.array)
        if (s.isString()) systems.insert(s.string);

    Family family = familyOf(textOf(first.get("system")));
    // The ranges are those of the first tuning's family; a transport of another family is turned
    // down below by its system name.
    Frequencies f = frequenciesOf(transport, family);
    double main = f.main;
    NitPlan plan;
    switch (family) {
        case Family::Satellite:
            plan = satellite(first, transport, systems);
            break;
        case Family::Terrestrial:
            plan = terrestrial(first, transport);
            break;
        case Family::Cable: {
            const json::Value& c2 = transport.get("c2");
            if (c2.isObject()) {
                plan = cableC2(first, c2, systems);
                // A C2 system is tuned at its own frequency; the
                // alternatives stay those of the transport.
                main = usable(c2.get("tuningFreqKHz"), family);
            } else {
                plan = cable(first, transport);
            }
            break;
        }
        default:
            plan.skip = kOtherSystem;
            break;
    }
    if (!plan.skip.empty()) return plan;
    // When the main frequency is unusable, the first alternative moves to the front and becomes
    // the tuning.
    if (main > 0) plan.frequencies.push_back(main);
    plan.frequencies.insert(plan.frequencies.end(), f.alternatives.begin(), f.alternatives.end());
    if (plan.frequencies.empty()) plan.skip = kNoFrequency;
    return plan;
}

void writeNitPlan(json::Writer& out, const NitPlan& plan, const ResultLimits& limits) {
    if (!plan.skip.empty()) {
        out.beginObject();
        out.key("skip");
        out.string(plan.skip);
        out.endObject();
        checkResultSize(out, limits.resultBytes);
        return;
    }
    // Sizes first: each copy is the template's text with its own frequency
    // (at least one byte), so the whole result is known from one echo.
    const TemplateText t = templateText(plan.tuning, limits.tuningBytes);
    const size_t fixed = t.head.size() + t.tail.size();
    const size_t copies = plan.frequencies.size();
    // Each copy takes at least fixed + 1 bytes. With fixed at 99 and a limit of 1000, 11 copies
    // are refused before a single number is formatted. Dividing also avoids the overflow that
    // multiplying could cause.
    if (copies > limits.tuningBytes / (fixed + 1)) refuseTunings(limits.tuningBytes);
    size_t tunings = 0;
    std::string number;
    for (double f : plan.frequencies) {
        number.clear();
        json::appendNumber(number, f);
        tunings += fixed + number.size();
        if (tunings > limits.tuningBytes) refuseTunings(limits.tuningBytes);
    }
    // {"tuning":T,"alts":[A,...]}
    constexpr size_t kFrame = sizeof(R"({"tuning":,"alts":[]})") - 1;
    // Of four frequencies, one goes to tuning and three to alts, with two commas between them. The
    // condition keeps copies - 2 from wrapping when there is only one copy.
    size_t result = out.text().size() + kFrame + tunings + (copies > 2 ? copies - 2 : 0);
    if (result > limits.resultBytes) refuseResult(limits.resultBytes);

    std::string copy;
    auto writeAt = [&](double freqKHz) {
        copy.assign(t.head);
        json::appendNumber(copy, freqKHz);
        copy += t.tail;
        out.raw(copy);
    };
    out.beginObject();
    out.key("tuning");
    // front() needs at least one frequency; planFromNit sets a skip reason when there is none.
    writeAt(plan.frequencies.front());
    out.key("alts");
    out.beginArray();
    for (size_t i = 1; i < copies; ++i) writeAt(plan.frequencies[i]);
    out.endArray();
    out.endObject();
}

}  // namespace core::scan
