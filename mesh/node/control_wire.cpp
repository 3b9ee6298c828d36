/*
 * Turns the structs of the coordination protocol into JSON text and back. A builder chains
 * JsonObject members and returns the finished text. Requests are read in one step by
 * decodeRequest. What the server sends is read in two: decodeIncoming sorts the message and keeps
 * its body, then the caller picks the matching reader, such as statusFrom, because a reply does
 * not name the request it answers. No state is kept between calls, so matching ids is the caller's
 * work. Member names are spelled out in both builder and reader and must change together.
 */
#include "control_wire.h"

#include <cmath>

#include "json_text.h"

namespace meshnode::wire {

using meshnet::JsonObject;

namespace {

std::string message(const JsonObject& o) { return o.text(); }

// Whatever the parser throws ends here as an empty result, which is what lets both decoders
// promise not to throw. Valid JSON that is an array or a bare number is refused as well.
std::optional<json::Value> parseObject(std::string_view text) {
    try {
        json::Value v = json::parse(text);
        if (!v.isObject()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// A member of another type reads as an empty string, so a caller cannot tell it from one sent
// empty.
std::string str(const json::Value& v, std::string_view key) {
    const json::Value& m = v.get(key);
    return m.isString() ? m.string : std::string();
}

bool flag(const json::Value& v, std::string_view key) {
    const json::Value& m = v.get(key);
    return m.isBool() && m.boolean;
}

// Elements that are not strings are dropped and the rest close up: ["a", 1, "b"] gives "a" and
// "b", so positions may shift.
std::vector<std::string> strs(const json::Value& v, std::string_view key) {
    std::vector<std::string> out;
    const json::Value& m = v.get(key);
    if (!m.isArray()) return out;
    for (const json::Value& e : m.array)
        if (e.isString()) out.push_back(e.string);
    return out;
}

std::optional<uint64_t> messageId(const json::Value& v) {
    const json::Value& id = v.get("id");
    // The negated comparison refuses NaN along with negative numbers. The upper bound is 2^53, up
    // to which a double holds every whole number exactly; 7 passes, 7.5 and -1 do not.
    if (!id.isNumber() || !(id.number >= 0) || id.number > 9007199254740992.0 || id.number != std::floor(id.number))
        return std::nullopt;
    return uint64_t(id.number);
}

}  // namespace

int64_t toInt64(const json::Value& v) {
    if (!v.isNumber() || std::isnan(v.number)) return 0;
    // As a double this constant rounds up to 2^63, the first value that does not fit, so the
    // comparison must include equality. Both bounds are tested before the cast, which is undefined
    // for values out of range. Fractions within range are cut toward zero: 2.9 gives 2.
    if (v.number >= 9223372036854775807.0) return INT64_MAX;
    if (v.number <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(v.number);
}

// ---- node to server ----------------------------------------------------------

std::string registerRequest(uint64_t id, std::string_view nodeKey, std::string_view hostname,
                            std::string_view authKey, uint16_t udpPort) {
    JsonObject o;
    // The id must not exceed 2^53, or messageId refuses it at the other end.
    o.str("op", "register").integer("id", int64_t(id)).str("nodeKey", nodeKey).str("hostname", hostname);
    if (!authKey.empty()) o.str("authKey", authKey);
    // Port 0 means none and is left out; decodeRequest then keeps the field's default of 0.
    if (udpPort) o.integer("udpPort", udpPort);
    return message(o);
}

std::string statusRequest(uint64_t id, const std::vector<PeerSeen>& seen) {
    JsonObject o;
    o.str("op", "status").integer("id", int64_t(id));
    if (!seen.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < seen.size(); ++i) {
            // The comma goes before every entry but the first, so two entries are joined as
            // {...},{...} with nothing trailing.
            if (i) list += ',';
            list += JsonObject().str("key", seen[i].key).integer("at", seen[i].at).text();
        }
        o.raw("seen", list + "]");
    }
    return message(o);
}

std::string whoisRequest(uint64_t id, std::string_view addressPort) {
    return message(JsonObject().str("op", "whois").integer("id", int64_t(id)).str("addr", addressPort));
}

std::string nodesRequest(uint64_t id) { return message(JsonObject().str("op", "nodes").integer("id", int64_t(id))); }

std::string endpointsRequest(uint64_t id, const std::vector<std::string>& endpoints) {
    return message(JsonObject().str("op", "endpoints").integer("id", int64_t(id)).strings("endpoints", endpoints));
}

std::optional<Request> decodeRequest(std::string_view text) {
    auto v = parseObject(text);
    if (!v) return std::nullopt;
    auto id = messageId(*v);
    Request r;
    r.op = str(*v, "op");
    // Only the op and a usable id are required. Other members fall back to their defaults, and an
    // op unknown here is passed on for the caller to judge.
    if (r.op.empty() || !id) return std::nullopt;
    r.id = *id;
    r.nodeKey = str(*v, "nodeKey");
    r.hostname = str(*v, "hostname");
    r.authKey = str(*v, "authKey");
    r.addr = str(*v, "addr");
    const json::Value& seen = v->get("seen");
    if (seen.isArray())
        for (const json::Value& e : seen.array) {
            // The bound counts entries kept, not entries looked at: malformed ones are skipped
            // without using up a place.
            if (r.seen.size() == kMaxSeen) break;
            if (e.isObject() && e.get("key").isString() && e.get("at").isNumber())
                r.seen.push_back(PeerSeen{e.get("key").string, toInt64(e.get("at"))});
        }
    for (std::string& e : strs(*v, "endpoints")) {
        if (r.endpoints.size() == kMaxEndpoints) break;
        r.endpoints.push_back(std::move(e));
    }
    const json::Value& port = v->get("udpPort");
    // The range is checked before the narrowing cast, which would otherwise wrap 65537 to 1. A
    // value such as 0, 70000 or 80.5 leaves the port at 0, the same as none sent.
    if (port.isNumber() && port.number >= 1 && port.number <= 65535 && port.number == std::floor(port.number))
        r.udpPort = uint16_t(port.number);
    return r;
}

// ---- server to node ----------------------------------------------------------

std::string errorReply(uint64_t id, std::string_view error) {
    return message(JsonObject().integer("id", int64_t(id)).boolean("ok", false).str("error", error));
}

namespace {

std::string netPeersJson(const std::vector<NetPeer>& peers) {
    std::string out = "[";
    for (size_t i = 0; i < peers.size(); ++i) {
        const NetPeer& p = peers[i];
        if (i) out += ',';
        JsonObject o;
        o.str("key", p.key).str("name", p.name).strings("addresses", p.addresses).str("endpoint", p.endpoint);
        // The candidates and the relay are left out when empty, and netPeersFrom reads their
        // absence back as empty.
        if (!p.endpoints.empty()) o.strings("endpoints", p.endpoints);
        if (!p.relay.empty()) o.str("relay", p.relay);
        out += o.text();
    }
    return out + "]";
}

// Nothing when the server offers none of the services.
std::optional<std::string> servicesJson(const Services& s) {
    if (s == Services{}) return std::nullopt;
    JsonObject o;
    if (!s.disco.empty()) o.str("disco", s.disco);
    // The address decides whether the relay is sent; a region without an address is dropped.
    if (!s.relayAddr.empty())
        o.raw("relay", JsonObject().str("region", s.relayRegion).str("addr", s.relayAddr).text());
    if (!s.relayUdp.empty()) o.str("relayUdp", s.relayUdp);
    return o.text();
}

}  // namespace

std::string registeredReply(uint64_t id, const Registered& r) {
    JsonObject o;
    o.integer("id", int64_t(id))
        .boolean("ok", true)
        .str("hostname", r.hostname)
        .strings("addresses", r.addresses)
        .raw("peers", netPeersJson(r.peers));
    if (auto services = servicesJson(r.services)) o.raw("services", *services);
    return message(o);
}

std::string netmapPush(const std::vector<NetPeer>& peers, const Services& services) {
    JsonObject o;
    // A push carries an op and no id, which is how decodeIncoming tells it from a reply.
    o.str("op", "netmap").raw("peers", netPeersJson(peers));
    if (auto s = servicesJson(services)) o.raw("services", *s);
    return message(o);
}

std::string nodesReply(uint64_t id, const std::vector<NetPeer>& nodes) {
    return message(JsonObject().integer("id", int64_t(id)).boolean("ok", true).raw("nodes", netPeersJson(nodes)));
}

std::string statusReply(uint64_t id, const Status& s) {
    JsonObject o;
    o.integer("id", int64_t(id)).boolean("ok", true);
    if (!s.backendState.empty()) o.str("backend", s.backendState);
    // Of the node's own status only the relay region travels; statusFrom leaves the other members
    // empty.
    if (s.self) o.raw("self", JsonObject().str("region", s.self->relayRegion).text());
    std::string peers = "[";
    for (size_t i = 0; i < s.peers.size(); ++i) {
        const PeerStatus& p = s.peers[i];
        if (i) peers += ',';
        peers += JsonObject()
                     .str("key", p.key)
                     .strings("addresses", p.addresses)
                     .str("curAddr", p.currentAddress)
                     .str("region", p.relayRegion)
                     .str("peerRelay", p.peerRelay)
                     .boolean("online", p.online)
                     .boolean("active", p.active)
                     .integer("rx", p.rxBytes)
                     .integer("tx", p.txBytes)
                     .text();
    }
    o.raw("peers", peers + "]");
    return message(o);
}

std::string whoisReply(uint64_t id, const Identity& who) {
    return message(JsonObject()
                    .integer("id", int64_t(id))
                    .boolean("ok", true)
                    .raw("node", JsonObject().str("name", who.nodeName).str("key", who.nodeKey).strings("tags", who.tags).text())
                    .raw("user", JsonObject().str("loginName", who.loginName).text()));
}

std::string loginPush(std::string_view url) { return message(JsonObject().str("op", "login").str("url", url)); }

std::optional<Incoming> decodeIncoming(std::string_view text) {
    auto v = parseObject(text);
    if (!v) return std::nullopt;
    Incoming in;
    // The reply test comes first and needs both a valid id and a boolean "ok". So a message with
    // id 7, ok true and op "login" is a Reply, while one with id -1 is sorted by its op. What
    // matches nothing stays Kind::Other and is still returned.
    if (auto id = messageId(*v); id && v->get("ok").isBool()) {
        in.kind = Incoming::Kind::Reply;
        in.id = *id;
        in.ok = v->get("ok").boolean;
        if (!in.ok) {
            in.error = str(*v, "error");
            // A refused request thus carries a non-empty error text even when the server gave
            // none.
            if (in.error.empty()) in.error = "coordination server refused the request";
        }
    } else if (str(*v, "op") == "login") {
        in.kind = Incoming::Kind::Login;
        in.url = str(*v, "url");
    } else if (str(*v, "op") == "netmap") {
        in.kind = Incoming::Kind::Netmap;
    }
    // The move comes last because the lines above still read from the parsed value.
    in.body = std::move(*v);
    return in;
}

Registered registeredFrom(const json::Value& body) {
    return {str(body, "hostname"), strs(body, "addresses"), netPeersFrom(body), servicesFrom(body)};
}

Services servicesFrom(const json::Value& body) {
    const json::Value& s = body.get("services");
    const json::Value& relay = s.get("relay");
    // The order must follow the fields of Services: all four are strings, so the compiler would
    // not notice a swap.
    return {str(s, "disco"), str(relay, "region"), str(relay, "addr"), str(s, "relayUdp")};
}

std::vector<NetPeer> netPeersFrom(const json::Value& body, std::string_view member) {
    std::vector<NetPeer> out;
    const json::Value& peers = body.get(member);
    if (!peers.isArray()) return out;
    for (const json::Value& p : peers.array)
        if (p.isObject()) {
            std::vector<std::string> endpoints = strs(p, "endpoints");
            // Keeps the first kMaxEndpoints candidates: of 20 sent, 16 remain.
            if (endpoints.size() > kMaxEndpoints) endpoints.resize(kMaxEndpoints);
            // A key is not required here: an object without one still becomes a peer, with an
            // empty key.
            out.push_back(NetPeer{str(p, "key"), str(p, "name"), strs(p, "addresses"), str(p, "endpoint"),
                                  std::move(endpoints), str(p, "relay")});
        }
    return out;
}

Status statusFrom(const json::Value& body) {
    Status s;
    s.backendState = str(body, "backend");
    const json::Value& self = body.get("self");
    // Without a "self" object the member stays unset, which differs from a node whose region is
    // empty.
    if (self.isObject()) s.self = SelfStatus{{}, {}, str(self, "region")};
    const json::Value& peers = body.get("peers");
    if (peers.isArray()) {
        for (const json::Value& p : peers.array) {
            if (!p.isObject()) continue;
            PeerStatus ps;
            ps.key = str(p, "key");
            ps.addresses = strs(p, "addresses");
            ps.currentAddress = str(p, "curAddr");
            ps.relayRegion = str(p, "region");
            ps.peerRelay = str(p, "peerRelay");
            ps.online = flag(p, "online");
            ps.active = flag(p, "active");
            // Byte counts pass through toInt64, so a missing or non-numeric one reads as 0 and a
            // huge one is clamped.
            ps.rxBytes = toInt64(p.get("rx"));
            ps.txBytes = toInt64(p.get("tx"));
            s.peers.push_back(std::move(ps));
        }
    }
    return s;
}

Identity identityFrom(const json::Value& body) {
    const json::Value& node = body.get("node");
    // The login name sits in a separate "user" object beside "node", mirroring whoisReply.
    return Identity{str(node, "name"), str(node, "key"), strs(node, "tags"), str(body.get("user"), "loginName")};
}

}  // namespace meshnode::wire
