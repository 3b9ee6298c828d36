/*
 * Puts two browser queries on the dispatcher: each handler reads JSON params, passes the work to
 * the functions that compute the answer and writes one JSON object.
 */
#include "devices/browser_verbs.h"

#include "devices/browser.h"
#include "devices/caps.h"
#include "rpc/params.h"

namespace devices {
namespace {

void browserProfile(const json::Value& params, json::Writer& out) {
    std::string ua;
    // A missing 'ua' counts as an empty agent, which answers with the fingerprint "none".
    if (params.has("ua")) {
        const json::Value& v = params.get("ua");
        if (!v.isString()) rpc::badParams("'ua' must be a string");
        ua = v.string;
    }
    const BrowserIdentity id = identifyBrowser(ua);
    out.beginObject();
    out.key("fingerprint");
    out.string(id.fingerprint);
    if (id.profile) {
        out.key("profile");
        out.beginObject();
        out.key("id");
        out.string(id.profile->id);
        out.key("label");
        out.string(id.profile->label);
        out.endObject();
    }
    out.endObject();
}

void browserCaps(const json::Value& params, json::Writer& out) {
    // The request points into params, which therefore has to stay alive until computeCaps returns.
    CapsRequest request = readCapsRequest(params);
    writeCaps(out, computeCaps(request));
}

}  // namespace

void registerBrowserVerbs(rpc::Dispatcher& d) {
    d.on("browserProfile", browserProfile);
    d.on("browserCaps", browserCaps);
}

}  // namespace devices
