/*
 * Connects the DLNA and channel functions to the dispatcher as verbs. The handlers keep nothing
 * between calls; they check params where there are any, then pass the work on and write the
 * result.
 */
#include "devices/media_verbs.h"

#include <string>

#include "devices/channel_meta.h"
#include "devices/dlna.h"
#include "rpc/params.h"

namespace devices {
namespace {

constexpr size_t kItemLimit = 10000;

// Absent fields pass, since they only lead to no profile. The name is left without its closing
// quote so that each message can add a field first, as in 'items[3].height'.
void checkItem(const json::Value& item, size_t i) {
    const std::string name = "'items[" + std::to_string(i) + "]";
    if (!item.isObject()) rpc::badParams(name + "' must be an object");
    for (const char* key : {"container", "videoCodec", "audioCodec", "h264Profile", "aacProfile"})
        if (item.has(key) && !item.get(key).isString()) rpc::badParams(name + "." + key + "' must be a string");
    if (item.has("height") && !item.get("height").isNumber()) rpc::badParams(name + ".height' must be a number");
}

void dlnaPn(const json::Value& params, json::Writer& out) {
    const json::Value& items = params.get("items");
    if (!items.isArray()) rpc::badParams("'items' must be an array");
    if (items.array.size() > kItemLimit) rpc::badParams("'items' holds more than 10000 items");
    // All items are checked before the first write, so a bad one throws with no output begun.
    for (size_t i = 0; i < items.array.size(); ++i) checkItem(items.array[i], i);
    out.beginObject();
    out.key("pns");
    out.beginArray();
    for (const json::Value& item : items.array) {
        // An item without a profile is written as null, so pns[i] always answers items[i].
        if (auto pn = dlnaProfile(item))
            out.string(*pn);
        else
            out.null();
    }
    out.endArray();
    out.endObject();
}

void sourceInfo(const json::Value&, json::Writer& out) {
    out.beginObject();
    out.key("source");
    out.string(dlnaSourceInfo());
    out.endObject();
}

}  // namespace

void registerDlnaVerbs(rpc::Dispatcher& d) {
    d.on("dlnaPn", dlnaPn);
    d.on("dlnaSourceInfo", sourceInfo);
}

// The function already has the shape of a handler, so it is registered directly.
void registerChannelMetaVerb(rpc::Dispatcher& d) { d.on("channelMeta", writeChannelMeta); }

}  // namespace devices
