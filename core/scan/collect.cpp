/*
 * Turns the scanned multiplexes into one JSON channel list. The bouquet's and the network's
 * channel numbers and the transport descriptions are collected from all elements first, since one
 * element may describe the multiplex of another; only then are the services written. The first
 * element of a multiplex and the first listed entry of a service win, by the keys in seenMux and
 * seenService. A running count of tuning bytes and the size of the output are held against the
 * limits as the list grows.
 */
#include "scan/collect.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "scan/tuning.h"

namespace core::scan {
namespace {

using Lcns = std::map<std::string, int64_t>;

// Interactive kinds in the order they are written.
constexpr std::string_view kInteractiveKinds[] = {"atsc3", "bml", "ginga", "hbbtv", "mheg5", "mhp", "opentv", "other"};

// Application types of the AIT (ETSI TS 102 809).
constexpr int64_t kAppTypeHbbtv = 0x10;

constexpr int64_t kTypeTv = 0x01;
constexpr int64_t kTypeRadio = 0x02;  // and 0x0A, advanced codec radio
constexpr int64_t kTypeMpeg2Hd = 0x11;
constexpr int64_t kTypeAvcSd = 0x16;
constexpr int64_t kTypeAvcHd = 0x19;
constexpr int64_t kTypeHevc = 0x1F;
constexpr int64_t kTypeHevcUhd = 0x20;

// Clearing bit 3 turns 0x0A into 0x02, so both radio types pass with one comparison.
bool isRadio(int64_t type) { return (type & ~int64_t{8}) == kTypeRadio; }

bool isHd(int64_t type) {
    return type == kTypeMpeg2Hd || type == kTypeAvcHd || type == kTypeHevc || type == kTypeHevcUhd;
}

bool isListed(int64_t type) { return isRadio(type) || type == kTypeTv || type == kTypeAvcSd || isHd(type); }

const json::Value& muxOf(const json::Value& element) { return element.get("si").get("mux"); }

std::string serviceKey(const json::Value& v) { return keyOf(v, {"onid", "tsid", "sid"}); }
std::string muxKey(const json::Value& v) { return keyOf(v, {"onid", "tsid"}); }

// Channel numbers of the chosen bouquet: entries for the chosen region win
// over entries without a region; entries for other regions are ignored.
Lcns bouquetLcns(const json::Value& found, const json::Value& bouquet) {
    // Within each map a later entry for the same service overwrites an earlier one, unlike the
    // network's numbers, where the first stays.
    Lcns regional, plain;
    if (!bouquet.isObject()) return {};
    const json::Value& idValue = bouquet.get("bouquetId");
    int64_t bouquetId = idValue.isNumber() ? intOf(idValue) : -1;
    const json::Value& region = bouquet.get("region");
    for (const json::Value& element : found.array) {
        if (!element.isObject()) continue;
        for (const json::Value& b : muxOf(element).get("bouquets").array) {
            if (intOf(b.get("bouquetId")) != bouquetId) continue;
            for (const json::Value& entry : b.get("lcns").array) {
                int64_t lcn = intOf(entry.get("lcn"));
                if (lcn < 1) continue;
                const json::Value& entryRegion = entry.get("region");
                // When the chosen bouquet has no numeric region, only entries without a region
                // count.
                if (!entryRegion.isNumber())
                    plain[serviceKey(entry)] = lcn;
                else if (region.isNumber() && entryRegion.number == region.number)
                    regional[serviceKey(entry)] = lcn;
            }
        }
    }
    regional.merge(plain);  // keeps the regional entry where both have one
    return regional;
}

// The transports point into the found array, which must stay alive and unchanged while this is in
// use.
struct NetworkData {
    std::map<std::string, std::map<int64_t, int64_t>> lcns;  // onid:tsid -> sid -> LCN
    std::map<std::string, const json::Value*> transports;    // onid:tsid -> NIT transport
};

NetworkData networkData(const json::Value& found) {
    NetworkData n;
    for (const json::Value& element : found.array) {
        if (!element.isObject()) continue;
        // Filed under the multiplex the entry names, not the one that carried it; emplace keeps
        // the first number given for a service.
        for (const json::Value& entry : element.get("si").get("lcns").array)
            n.lcns[muxKey(entry)].emplace(intOf(entry.get("sid")), intOf(entry.get("lcn")));
        for (const json::Value& t : muxOf(element).get("transports").array) {
            if (!t.isObject()) continue;
            // The first description wins, unless it left the system empty
            // and a later one names it.
            auto [it, added] = n.transports.emplace(muxKey(t), &t);
            if (!added && textOf(it->second->get("system")).empty() && !textOf(t.get("system")).empty())
                it->second = &t;
        }
    }
    return n;
}

// The tuning that reached a multiplex, completed with what the network
// table says about the multiplex's system.
json::Value refinedTuning(const json::Value& tuning, const json::Value* transport) {
    // Works on a copy, which is returned as it is when there is no transport, no object to
    // complete or no system named.
    json::Value t = tuning;
    if (!transport || !t.isObject()) return t;
    std::string_view nitSystem = textOf(transport->get("system"));
    if (nitSystem.empty()) return t;
    switch (familyOf(textOf(t.get("system")))) {
        case Family::Terrestrial:
            // The prefix lets both dvbt and dvbt2 through. The network's plpId replaces one the
            // tuning already has.
            if (nitSystem.substr(0, 4) == "dvbt") {
                setMember(t, "system", stringValue(nitSystem));
                const json::Value& plp = transport->get("plpId");
                if (plp.isNumber() && plp.number >= 0) setMember(t, "plpId", plp);
            }
            break;
        case Family::Satellite: {
            // A tuning that is already dvbs2x keeps its system even if the table says dvbs2.
            if (textOf(t.get("system")) != "dvbs2x" && (nitSystem == "dvbs" || nitSystem == "dvbs2"))
                setMember(t, "system", stringValue(nitSystem));
            const json::Value& isi = transport->get("isi");
            // Reads the system again, as the statement above may have changed it: a tuning
            // corrected to dvbs gets no streamId. One that is already there is kept.
            if (textOf(t.get("system")) != "dvbs" && isi.isNumber() && !t.has("streamId")) setMember(t, "streamId", isi);
            break;
        }
        default:
            break;
    }
    return t;
}

// The view returned points into streams. A stream of the right kind without a codec is passed over
// for a later one.
std::string_view firstCodec(const json::Value& streams, std::string_view kind) {
    for (const json::Value& s : streams.array)
        if (textOf(s.get("kind")) == kind && !textOf(s.get("codec")).empty()) return textOf(s.get("codec"));
    return {};
}

// Gathers kinds from three places: streams flagged mheg, the apps of a service that has an ait
// stream, and the names listed under interactive. The set holds views into service, which must
// outlive it.
std::set<std::string_view> interactiveKinds(const json::Value& service) {
    std::set<std::string_view> kinds;
    const json::Value& streams = service.get("streams");
    bool ait = false;
    for (const json::Value& s : streams.array) {
        const json::Value& mheg = s.get("mheg");
        if (mheg.isBool() && mheg.boolean) kinds.insert("mheg5");
        if (textOf(s.get("kind")) == "ait") ait = true;
    }
    const json::Value& apps = service.get("apps");
    if (ait && apps.isArray()) {
        for (const json::Value& app : apps.array) {
            const json::Value& typeValue = app.get("appType");
            int64_t type = typeValue.isNumber() ? intOf(typeValue) : -1;
            if (type == kAppTypeHbbtv) kinds.insert("hbbtv");
            else if (type == 1 || type == 2) kinds.insert("mhp");
            else if (type == 9 || type == 10) kinds.insert("ginga");
            else kinds.insert("other");
        }
    }
    // Names that kInteractiveKinds lacks can get in here; writeService leaves them out.
    for (const json::Value& k : service.get("interactive").array)
        if (k.isString()) kinds.insert(k.string);
    return kinds;
}

// writeCollected fills this by position, so the order of the fields matters.
struct Mux {
    int64_t onid = 0, tsid = 0, networkId = 0;
    std::string key;
    std::string tuningText;  // echoed once, written for every service
    bool tuningTooLarge = false;  // larger than what the result had left
};

// Channel number as viewers dial it: ATSC major.minor, else the LCN, else
// the service id.
std::string numberText(const json::Value& service, int64_t lcn, int64_t sid) {
    // Major 7 with minor 1 gives 7.1. Without a major, LCN 101 gives 101, and an LCN of -1 with
    // service id 4000 gives 4000.
    const json::Value& major = service.get("major");
    if (major.isNumber() && major.number >= 0)
        return std::to_string(intOf(major)) + "." + std::to_string(intOf(service.get("minor")));
    return std::to_string(lcn >= 1 ? lcn : sid);
}

// Writes one service object. An lcn of -1 goes out unchanged and means that no source gave a
// number, while the number member still holds whatever numberText falls back to.
void writeService(json::Writer& out, const Mux& mux, const json::Value& service, int64_t type, int64_t sid,
                  int64_t lcn) {
    const json::Value& streams = service.get("streams");
    const json::Value& scrambled = service.get("scrambled");
    out.beginObject();
    out.key("number");
    out.string(numberText(service, lcn, sid));
    out.key("name");
    out.string(textOf(service.get("name")));
    out.key("provider");
    out.string(textOf(service.get("provider")));
    out.key("hd");
    out.boolean(isHd(type));
    out.key("serviceId");
    out.number(static_cast<double>(sid));
    out.key("radio");
    out.boolean(isRadio(type));
    out.key("scrambled");
    out.boolean(scrambled.isBool() && scrambled.boolean);
    out.key("lcn");
    out.number(static_cast<double>(lcn));
    out.key("onid");
    out.number(static_cast<double>(mux.onid));
    out.key("tsid");
    out.number(static_cast<double>(mux.tsid));
    out.key("networkId");
    out.number(static_cast<double>(mux.networkId));
    out.key("serviceType");
    out.number(static_cast<double>(type));
    out.key("videoCodec");
    out.string(firstCodec(streams, "video"));
    out.key("audioCodec");
    out.string(firstCodec(streams, "audio"));
    std::set<std::string_view> kinds = interactiveKinds(service);
    bool any = false;
    // Walking the fixed table instead of the set keeps the written order. The array is opened at
    // the first hit, so a service without known kinds has no interactive member.
    for (std::string_view k : kInteractiveKinds) {
        if (!kinds.count(k)) continue;
        if (!any) {
            out.key("interactive");
            out.beginArray();
            any = true;
        }
        out.string(k);
    }
    if (any) out.endArray();
    out.key("tuning");
    out.raw(mux.tuningText);
    out.endObject();
}

}  // namespace

void writeCollected(json::Writer& out, const json::Value& found, const json::Value& bouquet,
                    const ResultLimits& limits) {
    const Lcns byBouquet = bouquetLcns(found, bouquet);
    const NetworkData network = networkData(found);
    std::set<std::string> seenMux, seenService;
    size_t tunings = 0;  // bytes of the tuning objects written so far

    out.beginObject();
    out.key("services");
    out.beginArray();
    for (const json::Value& element : found.array) {
        if (!element.isObject()) continue;
        const json::Value& m = muxOf(element);
        Mux mux{intOf(m.get("onid")), intOf(m.get("tsid")), intOf(m.get("networkId")), muxKey(m), {}, false};
        // Later elements of the same multiplex add no services, though their bouquets, lcns and
        // transports were used above.
        if (!seenMux.insert(mux.key).second) continue;
        auto transport = network.transports.find(mux.key);
        json::Writer tuning;
        // Echoed no further than one copy could still go: a multiplex
        // without listed services writes none and refuses nothing.
        mux.tuningTooLarge = !writeEchoWithin(
            tuning,
            refinedTuning(element.get("tuning"), transport == network.transports.end() ? nullptr : transport->second),
            limits.tuningBytes - tunings);
        mux.tuningText = mux.tuningTooLarge ? std::string() : tuning.take();

        const auto nitLcns = network.lcns.find(mux.key);
        for (const json::Value& service : m.get("services").array) {
            int64_t type = intOf(service.get("type"));
            if (!isListed(type) || textOf(service.get("name")).empty()) continue;
            int64_t sid = intOf(service.get("sid"));
            // Must have the form serviceKey produces, because byBouquet is searched with it.
            std::string key = mux.key + ":" + std::to_string(sid);
            // Recorded only after the filter above, so an unnamed or unlisted entry does not hide
            // a usable one with the same id.
            if (!seenService.insert(key).second) continue;

            const json::Value& lcnValue = service.get("lcn");
            // The service's own number comes first, the network's fills in when that is below 1,
            // and the bouquet's overrides both: own 0, network 12 and bouquet 101 give 101.
            int64_t lcn = lcnValue.isNumber() ? intOf(lcnValue) : -1;
            if (lcn < 1 && nitLcns != network.lcns.end()) {
                auto it = nitLcns->second.find(sid);
                if (it != nitLcns->second.end()) lcn = it->second;
            }
            if (auto it = byBouquet.find(key); it != byBouquet.end()) lcn = it->second;

            // Refused only once a service needs the tuning. With a limit of 1000, 900 bytes spent
            // and a 60-byte tuning, the first service brings the count to 960 and the second is
            // refused. As tunings grows only after this check, it stays within the limit and the
            // subtraction cannot wrap.
            if (mux.tuningTooLarge || mux.tuningText.size() > limits.tuningBytes - tunings)
                refuseTunings(limits.tuningBytes);
            tunings += mux.tuningText.size();
            writeService(out, mux, service, type, sid, lcn);
            // Checked after each service, so the output overshoots by one service at most.
            checkResultSize(out, limits.resultBytes);
        }
    }
    out.endArray();
    out.endObject();
    checkResultSize(out, limits.resultBytes);
}

}  // namespace core::scan
