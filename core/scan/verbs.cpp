/*
 * Connects four scan verbs to the code that answers them. registerVerbs hands the handlers to the
 * dispatcher, and a handler takes the request's params and writes one JSON object to out. Required
 * arguments of the wrong type throw before anything is written, while a plan's kind, region or
 * country of the wrong type falls back to a default. The handlers keep no state between calls.
 */
#include "scan/verbs.h"

#include <string>

#include "rpc/params.h"
#include "scan/collect.h"
#include "scan/late_nit.h"
#include "scan/nit_plan.h"
#include "scan/plan.h"
#include "scan/tuning.h"

namespace core::scan {
namespace {

// A member that must be a string when it is one of several choices: any
// other type takes the default.
std::string_view stringOr(const json::Value& v, std::string_view fallback) {
    // Nothing is copied: the view points into v or at the fallback, so both must stay alive while
    // the result is in use.
    return v.isString() ? std::string_view(v.string) : fallback;
}

void writeTerrestrial(json::Writer& out, std::string_view region) {
    out.beginObject();
    out.key("entries");
    out.beginArray();
    for (const PlanChannel& c : terrestrialPlan(region)) {
        out.beginObject();
        out.key("freqKHz");
        out.number(c.freqKHz);
        out.key("bandwidthMHz");
        out.number(c.bandwidthMHz);
        out.endObject();
    }
    out.endArray();
    out.endObject();
}

void writeCable(json::Writer& out, std::string_view country) {
    CablePlan plan = cablePlan(country);
    out.beginObject();
    out.key("entries");
    out.beginArray();
    // lastKHz is itself scanned, and stepKHz must be positive for the loop to end. The default
    // plan gives (858000 - 114000) / 8000 + 1 = 94 entries, with four variants in each.
    for (int32_t f = plan.firstKHz; f <= plan.lastKHz; f += plan.stepKHz) {
        out.beginObject();
        out.key("freqKHz");
        out.number(f);
        out.key("variants");
        out.beginArray();
        for (const CableVariant& v : plan.variants) {
            out.beginObject();
            out.key("system");
            out.string("dvbc");
            // The frequency is repeated inside the variant, so a variant can be read without its
            // enclosing entry.
            out.key("freqKHz");
            out.number(f);
            out.key("symbolRateKsps");
            out.number(v.symbolRateKsps);
            out.key("modulation");
            out.string(v.modulation);
            out.endObject();
        }
        out.endArray();
        out.endObject();
    }
    out.endArray();
    out.endObject();
}

void scanPlan(const json::Value& params, json::Writer& out) {
    // A missing kind, or one such as 5, means terrestrial, but an unknown string such as "sat"
    // throws. An unknown region string is not refused: terrestrialPlan answers it with the "uk"
    // plan.
    std::string_view kind = stringOr(params.get("kind"), "terrestrial");
    if (kind == "terrestrial")
        writeTerrestrial(out, stringOr(params.get("region"), "uk"));
    else if (kind == "cable")
        writeCable(out, stringOr(params.get("country"), ""));
    else
        rpc::badParams("unknown scanPlan kind: " + std::string(kind));
}

void scanNitPlan(const json::Value& params, json::Writer& out) {
    const json::Value& first = params.get("first");
    const json::Value& transport = params.get("transport");
    // systems is passed on without a check, since planFromNit ignores elements that are not
    // strings.
    if (!first.isObject() || !transport.isObject()) rpc::badParams("first and transport objects required");
    writeNitPlan(out, planFromNit(first, transport, params.get("systems")), ResultLimits{});
}

void scanLateNit(const json::Value& params, json::Writer& out) {
    const json::Value& first = params.get("first");
    const json::Value& late = params.get("late");
    if (!first.isObject() || !late.isObject()) rpc::badParams("first and late objects required");
    // The merge is done before the first write, so an exception from it leaves out untouched.
    std::optional<json::Value> merged = mergeLateNit(first, late);
    out.beginObject();
    out.key("changed");
    out.boolean(merged.has_value());
    out.key("result");
    // Without a merge the client gets its own first object back. Its numbers still take the
    // six-digit form, so the text can differ from what was sent even when changed is false.
    writeEcho(out, merged ? *merged : first);
    out.endObject();
}

void scanCollect(const json::Value& params, json::Writer& out) {
    const json::Value& found = params.get("found");
    if (!found.isArray()) rpc::badParams("'found' array required");
    // Only found is required to have a type here; bouquet goes through as it came.
    writeCollected(out, found, params.get("bouquet"), ResultLimits{});
}

}  // namespace

void registerVerbs(rpc::Dispatcher& d) {
    d.on("scanPlan", scanPlan);
    d.on("scanNitPlan", scanNitPlan);
    d.on("scanLateNit", scanLateNit);
    d.on("scanCollect", scanCollect);
}

}  // namespace core::scan
