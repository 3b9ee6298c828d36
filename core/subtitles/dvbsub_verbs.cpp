/*
 * Offers the subtitle sessions as three JSON verbs. Open returns the id that feed and close then
 * need; feed decodes base64 stream bytes, runs them through the registry and writes the finished
 * pages back as JSON. The handlers hold no state of their own beyond the shared registry, which is
 * destroyed along with the last of them.
 */
#include "subtitles/dvbsub_verbs.h"

#include <memory>
#include <optional>
#include <string>

#include "rpc/params.h"
#include "subtitles/base64.h"
#include "subtitles/dvbsub_session.h"

namespace subtitles {
namespace {

constexpr int64_t kMaxPid = 0x1FFF;

// A number member truncated toward zero, or `fallback` when it is absent or
// not a number.
int32_t optionalInt(const json::Value& params, std::string_view name, int32_t fallback) {
    const json::Value& v = params.get(name);
    return v.isNumber() ? rpc::saturateToInt32(v.number) : fallback;
}

void writeRegion(json::Writer& out, const RenderedRegion& r) {
    out.beginObject();
    out.key("x");
    out.number(r.x);
    out.key("y");
    out.number(r.y);
    out.key("width");
    out.number(r.width);
    out.key("height");
    out.number(r.height);
    out.key("pixels");
    // Base64 needs no escaping: written as it is, in one piece.
    std::string pixels = "\"";
    // Exact size with the two quotes: 5 pixels need 8 characters plus 2.
    pixels.reserve((r.pixels.size() + 2) / 3 * 4 + 2);
    appendBase64(pixels, r.pixels);
    pixels += '"';
    out.raw(pixels);
    out.key("palette");
    out.beginArray();
    // Packed RGBA uses all 32 bits: opaque white is 4294967295, too large for a signed 32-bit
    // integer.
    for (uint32_t colour : r.palette) out.number(colour);
    out.endArray();
    out.endObject();
}

void writePage(json::Writer& out, const RenderedPage& p) {
    out.beginObject();
    out.key("pts");
    // A 33-bit PTS fits a double exactly. The value is -1 when the session has not seen a PTS yet.
    out.number(double(p.pts));
    out.key("timeout");
    out.number(p.timeout);
    out.key("width");
    out.number(p.width);
    out.key("height");
    out.number(p.height);
    out.key("regions");
    out.beginArray();
    for (const RenderedRegion& r : p.regions) writeRegion(out, r);
    out.endArray();
    out.endObject();
}

}  // namespace

void registerVerbs(rpc::Dispatcher& d) {
    auto registry = std::make_shared<DvbSubRegistry>();

    d.on("dvbsubOpen", [registry](const json::Value& params, json::Writer& out) {
        int64_t pid = rpc::requireNumber(params, "pid");
        if (pid < 0 || pid > kMaxPid) rpc::badParams("pid out of range");
        int32_t page = optionalInt(params, "page", -1);
        int32_t ancillary = optionalInt(params, "ancillary", page);
        // A missing or negative ancillary page follows the main page. With neither given both are
        // -1, and the session learns them from the stream.
        if (ancillary < 0) ancillary = page;
        std::optional<int32_t> id = registry->open(int32_t(pid), page, ancillary);
        if (!id)
            throw rpc::VerbError{"E_NOT_OPEN", "too many dvbsub sessions (" + std::to_string(kMaxDvbSubSessions) + ")"};
        out.beginObject();
        out.key("session");
        out.number(*id);
        out.endObject();
    });

    d.on("dvbsubFeed", [registry](const json::Value& params, json::Writer& out) {
        int64_t id = rpc::requireNumber(params, "session");
        const json::Value& data = params.get("data");
        // Data that is missing or not a string counts as no bytes, so a call with only flush set
        // to true drains the PES still under assembly.
        std::vector<uint8_t> bytes = data.isString() ? decodeLenientBase64(data.string) : std::vector<uint8_t>{};
        const json::Value& flush = params.get("flush");
        std::vector<RenderedPage> pages;
        // Pages are collected before any output is written, so the error for an unknown id leaves
        // no half-written reply. A flush value other than a JSON boolean counts as false.
        if (!registry->feed(id, bytes, flush.isBool() && flush.boolean, pages))
            throw rpc::VerbError{"E_NOT_OPEN", "dvbsub session not open"};
        out.beginObject();
        out.key("pages");
        out.beginArray();
        for (const RenderedPage& p : pages) writePage(out, p);
        out.endArray();
        out.endObject();
    });

    d.on("dvbsubClose", [registry](const json::Value& params, json::Writer& out) {
        // An unknown or already closed id is answered with closed = false, where feed raises an
        // error.
        bool closed = registry->close(rpc::requireNumber(params, "session"));
        out.beginObject();
        out.key("closed");
        out.boolean(closed);
        out.endObject();
    });
}

}  // namespace subtitles
