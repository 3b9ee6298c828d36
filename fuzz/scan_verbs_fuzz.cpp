// The scan verbs and parentalRuling with arbitrary params, through the
// dispatcher. The first byte picks the verb, the rest is the params text.
// Every reply is one JSON object; a success has the shape of its verb and
// the few properties that hold whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "gating/verbs.h"
#include "json/value.h"
#include "json/writer.h"
#include "rpc/dispatcher.h"
#include "rpc/verb_error.h"
#include "scan/collect.h"
#include "scan/nit_plan.h"
#include "scan/tuning.h"
#include "verbs.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr const char* kVerbs[] = {"scanPlan", "scanNitPlan", "scanLateNit", "scanCollect", "parentalRuling"};

size_t count(const json::Value& v, std::string_view key) {
    const json::Value& a = v.get(key);
    return a.isArray() ? a.array.size() : 0;
}

// Services of the found elements, an upper bound of what scanCollect lists.
size_t servicesIn(const json::Value& found) {
    size_t n = 0;
    for (const json::Value& e : found.array) n += count(e.get("si").get("mux"), "services");
    return n;
}

void checkResult(std::string_view verb, const json::Value& params, const json::Value& result,
                 std::string_view reply) {
    check(result.isObject());
    if (verb == "scanPlan") {
        for (const json::Value& e : result.get("entries").array) check(e.get("freqKHz").number > 0);
    } else if (verb == "scanNitPlan") {
        if (result.has("skip")) {
            const std::string& s = result.get("skip").string;
            check(s == "other-system" || s == "unsupported" || s == "no-frequency");
        } else {
            check(result.get("tuning").get("freqKHz").number > 0);
            check(result.get("alts").isArray());
        }
    } else if (verb == "scanLateNit") {
        if (!result.get("changed").boolean) {
            // Nothing merged: the first document echoed as it came.
            json::Writer echo;
            core::scan::writeEcho(echo, params.get("first"));
            check(reply == R"({"id":0,"ok":true,"result":{"changed":false,"result":)" + echo.text() + "}}");
        }
    } else if (verb == "scanCollect") {
        check(result.get("services").array.size() <= servicesIn(params.get("found")));
        for (const json::Value& s : result.get("services").array) check(!s.get("number").string.empty());
    } else {
        // One shape per audience and profile (profiles with one id share a
        // member name, so there may be fewer).
        size_t shapes = result.get("shapes").object.size();
        check(shapes >= 4 && shapes <= 4 + count(params, "profiles"));
    }
}

// The tuning and result limits of scanNitPlan and scanCollect, set from
// the input around the size of the whole result: each either refuses with
// its own message or leaves the result exactly as it is without them, and
// a result limit below the result's size always refuses.
void checkLimits(std::string_view verb, const json::Value& params, unsigned pick) {
    using core::scan::ResultLimits;
    auto write = [&](json::Writer& out, const ResultLimits& limits) {
        if (verb == "scanNitPlan")
            core::scan::writeNitPlan(
                out, core::scan::planFromNit(params.get("first"), params.get("transport"), params.get("systems")),
                limits);
        else
            core::scan::writeCollected(out, params.get("found"), params.get("bouquet"), limits);
    };
    json::Writer unlimited;
    write(unlimited, ResultLimits{SIZE_MAX, SIZE_MAX});
    const size_t full = unlimited.text().size();
    const size_t results[] = {SIZE_MAX, full, full - 1, full / 2};
    const size_t tunings[] = {SIZE_MAX, full, full / 2, full / 8};
    const ResultLimits limits{results[pick % 4], tunings[pick / 4 % 4]};
    json::Writer out;
    try {
        write(out, limits);
    } catch (const rpc::VerbError& e) {
        check(e.code == "E_BAD_PARAMS");
        if (e.message == "result over " + std::to_string(limits.resultBytes) + " bytes")
            check(limits.resultBytes < full);
        else
            check(e.message == "tunings over " + std::to_string(limits.tuningBytes) + " bytes" &&
                  limits.tuningBytes < full);
        return;
    }
    check(limits.resultBytes >= full);
    check(out.text() == unlimited.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view verb = kVerbs[data[0] % std::size(kVerbs)];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    json::Value params;
    try {
        params = json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    if (!params.isObject()) return 0;

    rpc::Dispatcher d;
    core::registerScanVerbs(d);
    gating::registerGatingVerbs(d);
    json::Writer line;
    line.beginObject();
    line.key("method");
    line.string(verb);
    line.key("params");
    line.value(params);
    line.endObject();
    std::string reply = d.handle(line.text());
    // What the verb saw: writing may round a number that no fixed precision
    // reproduces, once.
    params = json::parse(line.text()).get("params");

    json::Value r = json::parse(reply);
    check(r.isObject());
    if (!r.get("ok").boolean) {
        check(r.get("error").get("code").string == "E_BAD_PARAMS");
        return 0;
    }
    checkResult(verb, params, r.get("result"), reply);
    if (verb == "scanNitPlan" || verb == "scanCollect") checkLimits(verb, params, data[0] / std::size(kVerbs));
    return 0;
}
