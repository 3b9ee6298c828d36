/*
 * Lays the network data of a late run over a copy of the first run's document. What the late run
 * lacks stays as the first had it; only the complete member is taken from the late run in every
 * case.
 */
#include "scan/late_nit.h"

#include <set>
#include <string>

#include "scan/tuning.h"

namespace core::scan {
namespace {

bool isNonEmptyArray(const json::Value& v) { return v.isArray() && !v.array.empty(); }

std::string serviceKey(const json::Value& lcn) { return keyOf(lcn, {"onid", "tsid", "sid"}); }

}  // namespace

std::optional<json::Value> mergeLateNit(const json::Value& first, const json::Value& late) {
    const json::Value& f = first.get("mux");
    const json::Value& l = late.get("mux");
    bool sameMux = intOf(l.get("onid")) == intOf(f.get("onid")) && intOf(l.get("tsid")) == intOf(f.get("tsid"));
    bool hasTransports = isNonEmptyArray(l.get("transports"));
    const json::Value& lateLcns = late.get("lcns");
    bool hasLcns = isNonEmptyArray(lateLcns);
    if (!sameMux || (!hasTransports && !hasLcns)) return std::nullopt;

    json::Value merged = first;
    setMember(merged, "complete", late.get("complete"));

    // Starts from the first run's mux so that its other members survive. A networkId of 0 or an
    // empty name does not replace the earlier one.
    json::Value mux = f;
    if (intOf(l.get("networkId")) != 0) setMember(mux, "networkId", l.get("networkId"));
    const json::Value& name = l.get("networkName");
    if (name.isString() && !name.string.empty()) setMember(mux, "networkName", name);
    if (hasTransports) setMember(mux, "transports", l.get("transports"));
    if (l.has("otherNetworks")) setMember(mux, "otherNetworks", l.get("otherNetworks"));
    setMember(merged, "mux", std::move(mux));

    // Late entries replace every first entry of the same service; repeats
    // within the first run are not ours to collapse.
    json::Value lcns = emptyOf(json::Kind::Array);
    std::set<std::string> lateKeys;
    for (const json::Value& e : lateLcns.array) {
        lateKeys.insert(serviceKey(e));
        lcns.array.push_back(e);
    }
    // If the late run numbers a service 12 and the first run had 5, only 12 remains; first entries
    // for other services follow the late ones.
    for (const json::Value& e : first.get("lcns").array)
        if (!lateKeys.count(serviceKey(e))) lcns.array.push_back(e);
    setMember(merged, "lcns", std::move(lcns));
    return merged;
}

}  // namespace core::scan
