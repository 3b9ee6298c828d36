/*
 * Exposes one guide store to clients as four requests. The handlers share the store by reference,
 * so what one request opens or merges is what the next one sees. Ingest and range need an earlier
 * successful open and are refused otherwise, while status answers in either state. Replies that
 * report counts take them from the store at the moment of writing.
 */
#include "epg/guide_verbs.h"

#include <string>

#include "epg/guide_format.h"
#include "rpc/params.h"

namespace epg {
namespace {

// Called first in a handler, so a closed store is reported before any parameter is looked at or
// output written.
void requireOpen(const Store& store) {
    if (!store.isOpen()) throw rpc::VerbError{"E_NOT_OPEN", "epgOpen first"};
}

// Adds two members to an object the caller has already begun and must still end.
void writeCounts(json::Writer& out, const Store& store) {
    Store::Status s = store.status();
    out.key("channels");
    out.number(static_cast<double>(s.channels));
    out.key("events");
    out.number(static_cast<double>(s.events));
}

// Absent means "eit"; a present member must be exactly "eit" or "sd".
std::string sourceOf(const json::Value& params) {
    if (!params.has("source")) return "eit";
    const json::Value& v = params.get("source");
    if (v.isString() && (v.string == "eit" || v.string == "sd")) return v.string;
    rpc::badParams("bad source");
}

}  // namespace

void registerGuideVerbs(rpc::Dispatcher& d, Store& store) {
    d.on("epgOpen", [&store](const json::Value& params, json::Writer& out) {
        std::string file = rpc::requireString(params, "file");
        // Must precede writeCounts, which would otherwise report the store as it was before
        // opening.
        bool loaded = store.open(file);
        out.beginObject();
        writeCounts(out, store);
        out.key("loaded");
        out.boolean(loaded);
        out.endObject();
    });

    d.on("epgIngest", [&store](const json::Value& params, json::Writer& out) {
        requireOpen(store);
        std::string source = sourceOf(params);
        int32_t added = 0;
        const json::Value& events = params.get("events");
        // Anything but an object merges nothing: the reply then has added 0, and `now` is not even
        // read.
        if (events.isObject()) {
            int64_t now = params.has("now") ? rpc::requireNumber(params, "now") : store.now();
            added = store.merge(events, now, source);
        }
        out.beginObject();
        out.key("added");
        out.number(added);
        writeCounts(out, store);
        out.key("saved");
        out.boolean(store.saved());
        out.endObject();
    });

    d.on("epgRange", [&store](const json::Value& params, json::Writer& out) {
        requireOpen(store);
        int64_t from = rpc::requireNumber(params, "from");
        int64_t to = rpc::requireNumber(params, "to");
        // The channel map itself is the whole reply, with no wrapping object, so channel ids are
        // its top-level names.
        writeChannels(out, store.range(from, to));
    });

    // No requireOpen here, since a client may ask precisely whether the store is open.
    d.on("epgStatus", [&store](const json::Value&, json::Writer& out) {
        out.beginObject();
        writeCounts(out, store);
        out.key("open");
        out.boolean(store.isOpen());
        out.endObject();
    });
}

}  // namespace epg
