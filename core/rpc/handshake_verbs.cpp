/*
 * Answers the opening hello, with protocol, build and verb list, and a ping. The hello handler
 * reads the dispatcher it is stored in; key binding itself has already happened in
 * Dispatcher::handle.
 */
#include "rpc/handshake_verbs.h"

#include <string>

#include "rpc/params.h"

namespace rpc {

void registerHandshakeVerbs(Dispatcher& d) {
    d.on("hello", [&d](const json::Value& params, json::Writer& out) {
        const json::Value& protocol = params.get("protocol");
        // A missing or non-numeric protocol skips the check. On a mismatch, a key sent with this
        // hello stays bound and the error reply is sealed.
        if (protocol.isNumber()) {
            int32_t theirs = saturateToInt32(protocol.number);
            if (theirs != kProtocol)
                throw VerbError{"E_PROTOCOL_MISMATCH", "client speaks protocol " + std::to_string(theirs) +
                                                           ", daemon speaks " + std::to_string(kProtocol)};
        }
        out.beginObject();
        out.key("protocol");
        out.number(kProtocol);
        out.key("build");
        out.string(kBuild);
        out.key("verbs");
        out.beginArray();
        // The verbs come from a map, hence in name order.
        d.forEachVerb([&](const std::string& name) { out.string(name); });
        out.endArray();
        out.endObject();
    });
    d.on("ping", [](const json::Value&, json::Writer& out) {
        out.beginObject();
        out.key("pong");
        out.boolean(true);
        out.endObject();
    });
}

}  // namespace rpc
