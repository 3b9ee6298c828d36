/*
 * Binds three verbs to a session registry: one opens a session and returns the id and port the
 * client needs, one closes by id, one counts. The handlers hold the registry by reference, so it
 * must outlive them.
 */
#include "mux/verbs.h"

#include "rpc/params.h"

namespace mux {

void registerVerbs(rpc::Dispatcher& d, Registry& registry) {
    d.on("muxOpen", [&registry](const json::Value& params, json::Writer& out) {
        std::string token = rpc::requireString(params, "token");
        if (token.size() < 32 || token.size() > 256) rpc::badParams("token: 32 to 256 characters");
        Registry::Opened opened = registry.open(std::move(token));
        // The thrown VerbError becomes an error reply in Dispatcher::dispatch, carrying the
        // registry's own message.
        if (!opened.session) throw rpc::VerbError{"E_MUX", opened.error};
        out.beginObject();
        out.key("session");
        out.number(opened.session->id());
        out.key("port");
        out.number(opened.session->port());
        out.endObject();
    });
    d.on("muxClose", [&registry](const json::Value& params, json::Writer& out) {
        auto id = static_cast<uint32_t>(rpc::requireNumber(params, "session"));
        bool closed = registry.close(id);
        out.beginObject();
        out.key("closed");
        out.boolean(closed);
        out.endObject();
    });
    d.on("muxStatus", [&registry](const json::Value&, json::Writer& out) {
        // Reaping comes first so that the count is taken after it.
        registry.reap();
        out.beginObject();
        out.key("sessions");
        out.number(double(registry.size()));
        out.endObject();
    });
}

}  // namespace mux
