/*
 * Reads, builds and echoes JSON tuning values, and bounds the output they produce. The readers
 * turn a value of the wrong type into zero or empty text instead of failing. Echoing recurses
 * through arrays and objects and measures the writer's whole text against the limit, so bytes
 * written earlier count too. Passing a limit either returns false, leaving the caller to act, or
 * throws through the refuse functions.
 */
#include "scan/tuning.h"

#include <cstdint>

#include "rpc/params.h"

namespace core::scan {

Family familyOf(std::string_view system) {
    if (system == "dvbt" || system == "dvbt2") return Family::Terrestrial;
    if (system == "dvbs" || system == "dvbs2" || system == "dvbs2x") return Family::Satellite;
    if (system == "dvbc" || system == "dvbc2") return Family::Cable;
    if (system == "ip") return Family::Iptv;
    return Family::Atsc;
}

// Comparisons with NaN are false, so NaN is out of range for every family.
bool inFamilyRange(Family family, double freqKHz) {
    switch (family) {
        case Family::Terrestrial: return freqKHz >= 47000 && freqKHz <= 1000000;
        case Family::Cable: return freqKHz >= 47000 && freqKHz <= 1002000;
        default: return freqKHz > 0;
    }
}

namespace {

// Whether `bytes` more still fit within `limit`.
bool fits(const json::Writer& out, size_t bytes, size_t limit) {
    size_t size = out.text().size();
    // Testing size first keeps limit - size from wrapping around. With a limit of 10 and 8 bytes
    // written, 2 more fit and 3 do not.
    return size <= limit && bytes <= limit - size;
}

}  // namespace

bool writeEchoWithin(json::Writer& out, const json::Value& v, size_t limit) {
    switch (v.kind) {
        case json::Kind::Number:
            out.number(v.number);
            break;
        case json::Kind::String:
            // Escaping only lengthens a string: its bytes and two quotes are
            // the least it takes.
            if (!fits(out, v.string.size() + 2, limit)) return false;
            out.string(v.string);
            break;
        case json::Kind::Array:
            out.beginArray();
            // An early return skips endArray, here and in the callers up the recursion, so the
            // writer is left with open containers.
            for (const json::Value& e : v.array)
                if (!writeEchoWithin(out, e, limit)) return false;
            out.endArray();
            break;
        case json::Kind::Object:
            out.beginObject();
            for (const auto& [k, e] : v.object) {
                // Two quotes and a colon are the least a key adds to its own bytes.
                if (!fits(out, k.size() + 3, limit)) return false;
                out.key(k);
                if (!writeEchoWithin(out, e, limit)) return false;
            }
            out.endObject();
            break;
        default:
            out.value(v);
            break;
    }
    // Numbers, brackets and escapes are measured only here, after writing, so the text may already
    // be past the limit when this returns false.
    return fits(out, 0, limit);
}

void writeEcho(json::Writer& out, const json::Value& v) { (void)writeEchoWithin(out, v, SIZE_MAX); }

int64_t intOf(const json::Value& v) { return v.isNumber() ? rpc::saturateToInt64(v.number) : 0; }

std::string keyOf(const json::Value& object, std::initializer_list<std::string_view> members) {
    std::string key;
    for (std::string_view m : members) {
        // std::to_string never returns empty text, so an empty key means the first member.
        // {"onid": 1, "tsid": "x"} gives "1:0".
        if (!key.empty()) key += ':';
        key += std::to_string(intOf(object.get(m)));
    }
    return key;
}

// The view borrows from v, which must outlive it.
std::string_view textOf(const json::Value& v) { return v.isString() ? std::string_view(v.string) : std::string_view(); }

void setMember(json::Value& object, std::string_view key, json::Value value) {
    // Whatever a value that is not an object held before is dropped here.
    if (!object.isObject()) object = emptyOf(json::Kind::Object);
    object.object.insert_or_assign(std::string(key), std::move(value));
}

json::Value emptyOf(json::Kind kind) {
    json::Value v;
    v.kind = kind;
    return v;
}

json::Value numberValue(double x) {
    json::Value v = emptyOf(json::Kind::Number);
    v.number = x;
    return v;
}

json::Value stringValue(std::string_view s) {
    json::Value v = emptyOf(json::Kind::String);
    v.string = s;
    return v;
}

}  // namespace core::scan

namespace core::scan {

void checkResultSize(const json::Writer& out, size_t limit) {
    // A text of exactly limit bytes still passes.
    if (out.text().size() > limit) refuseResult(limit);
}

void refuseResult(size_t limit) { rpc::badParams("result over " + std::to_string(limit) + " bytes"); }

void refuseTunings(size_t limit) { rpc::badParams("tunings over " + std::to_string(limit) + " bytes"); }

}  // namespace core::scan
