/*
 * Exposes teletext sessions as four JSON verbs. Each handler checks its parameters, calls the
 * shared registry, and only then writes its result, so a refused call throws before any output
 * begins. The write helpers nest: a view or an update writes rows, and a row writes its cells.
 */
#include "teletext/ttx_verbs.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "rpc/params.h"
#include "subtitles/base64.h"
#include "teletext/ttx_session.h"

namespace teletext {
namespace {

// The largest value of the 13-bit PID field.
constexpr int64_t kMaxPid = 0x1FFF;

[[noreturn]] void notOpen() { throw rpc::VerbError{"E_NOT_OPEN", "teletext session not open"}; }

// "%03X": page 0x100 is "100", magazine 8 page FF is "8FF".
std::string pageText(int32_t page) {
    // Room enough for any input: a negative page turns into at most eight hex digits plus the
    // terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03X", unsigned(page));
    return buf;
}

void writeRow(json::Writer& out, const TtxRow& row) {
    out.beginArray();
    for (const TtxCell& c : row) writeCell(out, c);
    out.endArray();
}

void writeUpdate(json::Writer& out, const TtxUpdate& u) {
    out.beginObject();
    out.key("pts");
    // A double holds integers exactly up to 2^53, well above the 33-bit PTS range. The value is -1
    // while no PTS has been seen.
    out.number(double(u.pts));
    out.key("pages");
    out.beginArray();
    for (const auto& [page, subcode] : u.pages) {
        out.beginObject();
        out.key("page");
        // A plain number here, unlike the hex text used for the head and for views: page 0x100
        // goes out as 256, but as "100" there.
        out.number(page);
        out.key("subpage");
        out.number(subcode);
        out.endObject();
    }
    out.endArray();
    if (u.hasHead) {
        out.key("head");
        out.beginObject();
        out.key("page");
        out.string(pageText(u.headPage));
        out.key("row");
        writeRow(out, u.head);
        out.endObject();
    }
    out.endObject();
}

void writeView(json::Writer& out, const TtxPageView& v) {
    out.beginObject();
    out.key("page");
    out.string(pageText(v.page));
    out.key("subpage");
    out.number(v.subcode);
    out.key("subpages");
    out.beginArray();
    for (int32_t code : v.subpages) out.number(code);
    out.endArray();
    out.key("rows");
    out.beginArray();
    for (const TtxRow& row : v.rows) writeRow(out, row);
    out.endArray();
    out.key("links");
    out.beginObject();
    // The order must match the slots of TtxPageView::links. The links object is written even when
    // empty, and a negative slot just leaves its key out.
    static const char* const kNames[] = {"red", "green", "yellow", "blue", "index"};
    if (v.linksPresent)
        for (size_t i = 0; i < 5; ++i)
            if (v.links[i] >= 0) {
                out.key(kNames[i]);
                out.string(pageText(v.links[i]));
            }
    out.endObject();
    out.key("subtitle");
    out.boolean(v.subtitle);
    out.key("newsflash");
    out.boolean(v.newsflash);
    out.endObject();
}

}  // namespace

// Text and both colours are always present. A reader must take any other missing key as its
// default.
void writeCell(json::Writer& out, const TtxCell& c) {
    out.beginObject();
    out.key("c");
    out.string(c.text);
    out.key("f");
    out.number(c.fg);
    out.key("b");
    out.number(c.bg);
    // Tested against -1 rather than for non-zero, because 0 is a real mosaic with no sextant set
    // and goes out as "m": 0.
    if (c.mosaic >= 0) {
        out.key("m");
        out.number(c.mosaic);
    }
    if (c.separated) {
        out.key("s");
        out.number(1);
    }
    if (c.size == 1 || c.size == 2) {
        out.key("d");
        out.number(c.size);
    }
    if (c.flash) {
        out.key("x");
        out.number(1);
    }
    if (c.conceal) {
        out.key("h");
        out.number(1);
    }
    if (c.box) {
        out.key("o");
        out.number(1);
    }
    out.endObject();
}

void registerVerbs(rpc::Dispatcher& d) {
    auto registry = std::make_shared<TtxRegistry>();

    d.on("ttxOpen", [registry](const json::Value& params, json::Writer& out) {
        int64_t pid = rpc::requireNumber(params, "pid");
        // Checked before the narrowing cast: 8191 passes, 8192 is refused.
        if (pid < 0 || pid > kMaxPid) rpc::badParams("pid out of range");
        std::optional<int32_t> id = registry->open(int32_t(pid));
        // Shares its error code with notOpen, so only the message tells a full registry from an
        // unknown session.
        if (!id) throw rpc::VerbError{"E_NOT_OPEN", "too many teletext sessions (" + std::to_string(kMaxSessions) + ")"};
        out.beginObject();
        out.key("session");
        out.number(*id);
        out.endObject();
    });

    d.on("ttxFeed", [registry](const json::Value& params, json::Writer& out) {
        int64_t id = rpc::requireNumber(params, "session");
        const json::Value& data = params.get("data");
        // Missing or non-string data becomes an empty chunk that is still fed, so a call can carry
        // the flush flag alone.
        std::vector<uint8_t> bytes =
            data.isString() ? subtitles::decodeLenientBase64(data.string) : std::vector<uint8_t>{};
        const json::Value& flush = params.get("flush");
        std::vector<TtxUpdate> updates;
        if (!registry->feed(id, bytes, flush.isBool() && flush.boolean, updates)) notOpen();
        out.beginObject();
        out.key("updates");
        out.beginArray();
        for (const TtxUpdate& u : updates) writeUpdate(out, u);
        out.endArray();
        out.endObject();
    });

    d.on("ttxPage", [registry](const json::Value& params, json::Writer& out) {
        int64_t id = rpc::requireNumber(params, "session");
        int64_t page = rpc::requireNumber(params, "page");
        const json::Value& subcode = params.get("subcode");
        std::optional<TtxPageView> view;
        // Without a numeric subcode, -1 asks for the latest subpage, as any negative number does.
        if (!registry->page(id, page, subcode.isNumber() ? rpc::saturateToInt32(subcode.number) : -1, view)) notOpen();
        out.beginObject();
        out.key("page");
        // Null means the session is open but does not hold that page or subcode; an unknown
        // session has already thrown.
        if (view) writeView(out, *view);
        else out.null();
        out.endObject();
    });

    d.on("ttxClose", [registry](const json::Value& params, json::Writer& out) {
        // Closing an unknown id is no error: a second close of the same session answers false.
        bool closed = registry->close(rpc::requireNumber(params, "session"));
        out.beginObject();
        out.key("closed");
        out.boolean(closed);
        out.endObject();
    });
}

}  // namespace teletext
