/*
 * Turns the text of a JSON configuration into a Config, checking types and ranges on the way.
 * Small helpers each read one member: null yields a default, and a value of the wrong type throws
 * with the member's name in the message. parseConfig calls them for the top level and again for
 * each peer, so the first error ends the parse and no partial Config is returned.
 */
#include "config.h"

#include <stdexcept>

#include "addr.h"
#include "control_wire.h"
#include "json/value.h"
#include "node_key.h"
#include "rpc/sha256.h"

namespace meshctl {

namespace {

// The single way a check fails here; the text reaches the user as the reason, so it names the
// member at fault.
void need(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// The fallback replaces null only. An empty string written in the file is kept as it is, even
// where the fallback is not empty.
std::string str(const json::Value& o, const char* key, const std::string& fallback = "") {
    const json::Value& v = o.get(key);
    if (v.isNull()) return fallback;
    need(v.isString(), std::string("'") + key + "' must be a string");
    return v.string;
}

bool boolean(const json::Value& o, const char* key, bool fallback) {
    const json::Value& v = o.get(key);
    if (v.isNull()) return fallback;
    need(v.isBool(), std::string("'") + key + "' must be true or false");
    return v.boolean;
}

// The range check comes before the conversion, so the number fits an int. Fractions are cut off:
// 1.9 becomes 1. Counts such as statusFailures share the limit meant for milliseconds.
int integer(const json::Value& o, const char* key) {
    const json::Value& v = o.get(key);
    if (v.isNull()) return 0;
    need(v.isNumber() && v.number >= 0 && v.number <= 3.6e6, std::string("'") + key + "' must be 0 to 3600000");
    return int(v.number);
}

std::vector<std::string> strings(const json::Value& o, const char* key) {
    std::vector<std::string> out;
    const json::Value& v = o.get(key);
    if (v.isNull()) return out;
    need(v.isArray(), std::string("'") + key + "' must be an array of strings");
    for (const json::Value& e : v.array) {
        need(e.isString(), std::string("'") + key + "' must be an array of strings");
        out.push_back(e.string);
    }
    return out;
}

// The result is never empty, because readers clamp their index to size - 1. A plain 5 becomes {5}
// and reads the same at every query; [5, 9] gives 5 at index 0 and 9 from index 1 on.
std::vector<int64_t> counters(const json::Value& o, const char* key) {
    const json::Value& v = o.get(key);
    if (v.isNull()) return {0};
    if (v.isNumber()) return {meshnode::wire::toInt64(v)};
    need(v.isArray() && !v.array.empty(), std::string("'") + key + "' must be a number or a non-empty array of numbers");
    std::vector<int64_t> out;
    for (const json::Value& e : v.array) {
        need(e.isNumber(), std::string("'") + key + "' must be a number or an array of numbers");
        out.push_back(meshnode::wire::toInt64(e));
    }
    return out;
}

// Hashing the name gives the same key on every run, so a peer without a configured key stays
// recognisable. Peers with equal names get equal keys. The hash stands directly as the public key,
// with no private key made for it.
std::string derivedKey(const std::string& name) {
    return meshnode::publicText(rpc::sha256("meshctl peer " + name));
}

}  // namespace

// Members it does not look up are passed over without an error, so a misspelt name leaves the
// default in place.
Config parseConfig(const std::string& text) {
    json::Value root = json::parse(text);
    need(root.isObject(), "the configuration must be a JSON object");
    Config c;
    c.keys = strings(root, "keys");
    c.expiredKeys = strings(root, "expiredKeys");
    // Passing the field's own value as the fallback keeps the default in one place, the struct;
    // statusError below does the same.
    c.addressBase = str(root, "addressBase", c.addressBase);
    c.meshRange = str(root, "meshRange");
    c.region = str(root, "region");
    c.selfEntry = boolean(root, "selfEntry", true);
    c.backend = str(root, "backend");
    c.registerDelayMs = integer(root, "registerDelayMs");
    c.registerError = str(root, "registerError");
    c.loginUrl = str(root, "loginUrl");
    c.loginWithKey = boolean(root, "loginWithKey", false);
    c.statusFailures = integer(root, "statusFailures");
    c.statusError = str(root, "statusError", c.statusError);
    c.whoisDelayMs = integer(root, "whoisDelayMs");
    c.endpointHost = str(root, "endpointHost");
    need(c.endpointHost.empty() || meshnet::parseIp(c.endpointHost), "'endpointHost' must be an IP address");
    c.nodeUser = str(root, "nodeUser");
    const json::Value& peers = root.get("peers");
    need(peers.isNull() || peers.isArray(), "'peers' must be an array");
    // For null "peers" the loop relies on the value's array being empty.
    for (const json::Value& p : peers.array) {
        need(p.isObject(), "each of 'peers' must be an object");
        PeerConfig pc;
        pc.name = str(p, "name");
        pc.user = str(p, "user");
        pc.tags = strings(p, "tags");
        pc.addresses = strings(p, "addresses");
        pc.key = str(p, "key");
        // Needs the name read above. A configured key is taken as written, without a check of its
        // form.
        if (pc.key.empty()) pc.key = derivedKey(pc.name);
        pc.online = boolean(p, "online", true);
        pc.active = boolean(p, "active", false);
        pc.curAddr = str(p, "curAddr");
        pc.peerRelay = str(p, "peerRelay");
        pc.region = str(p, "region");
        pc.endpoint = str(p, "endpoint");
        need(pc.endpoint.empty() || meshnet::parseAddrPort(pc.endpoint), "a peer's 'endpoint' must be IP:PORT");
        pc.rx = counters(p, "rx");
        pc.tx = counters(p, "tx");
        c.peers.push_back(std::move(pc));
    }
    return c;
}

}  // namespace meshctl
