/*
 * Answers two requests about tuner sources. Each handler parses the source lists out of its own
 * params, hands them to the channel list functions and writes the result, keeping nothing between
 * calls. Parsing and choosing finish before the first write, so an error thrown there leaves no
 * half-written reply.
 */
#include "epg/channel_verbs.h"

#include <string>

#include "epg/channel_list.h"
#include "rpc/params.h"

namespace epg {

void registerChannelVerbs(rpc::Dispatcher& d) {
    d.on("listChannels", [](const json::Value& params, json::Writer& out) {
        std::vector<ListedChannel> list = listChannels(parseSources(params));
        out.beginObject();
        out.key("channels");
        out.beginArray();
        for (const ListedChannel& e : list) {
            out.beginObject();
            out.key("key");
            out.string(e.key);
            out.key("source");
            out.number(e.source);
            out.key("index");
            out.number(e.index);
            // Source numbers start at 0, so 0 is a real supplier and only -1 leaves the member
            // out.
            if (e.featuresFrom >= 0) {
                out.key("featuresFrom");
                out.number(e.featuresFrom);
            }
            out.endObject();
        }
        out.endArray();
        out.endObject();
    });

    d.on("tunerPlan", [](const json::Value& params, json::Writer& out) {
        std::string channel = rpc::requireString(params, "channel");
        std::vector<std::string> candidates = tunerCandidates(parseSources(params), channel);
        out.beginObject();
        // An empty array means that sources carry the channel but all failed calibration; a
        // channel nobody carries has already thrown.
        out.key("candidates");
        out.beginArray();
        for (const std::string& id : candidates) out.string(id);
        out.endArray();
        out.endObject();
    });
}

}  // namespace epg
