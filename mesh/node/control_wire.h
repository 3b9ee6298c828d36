// The coordination protocol: one JSON object per message of the secure
// channel (control_link.h, docs/MESH.md). Both ends live here, so the
// nodes, the coordination server of tools/meshctl and the fuzz target share
// one reading of every message. Decoding never throws: a message that is
// not a JSON object is refused, and members of the wrong type read as
// absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "node.h"

namespace meshnode::wire {

// ---- node to server ----------------------------------------------------------

// When a node's data plane last completed a handshake with a peer: the
// peer's key text and the time in seconds since the epoch.
struct PeerSeen {
    std::string key;
    int64_t at = 0;
};
// Entries of a status request's "seen" that are read; more are ignored.
constexpr size_t kMaxSeen = 4096;

// Candidates of an "endpoints" request that are read; more are ignored.
constexpr size_t kMaxEndpoints = 16;

struct Request {
    std::string op;  // "register", "status", "whois", "nodes", "endpoints"
    uint64_t id = 0;
    std::string nodeKey, hostname, authKey;  // register
    uint16_t udpPort = 0;                    // register: the node's WireGuard port, 0 when none
    std::string addr;                        // whois
    std::vector<PeerSeen> seen;              // status: the data plane's last handshakes
    std::vector<std::string> endpoints;      // endpoints: the node's candidates, "ip:port"
};

std::string registerRequest(uint64_t id, std::string_view nodeKey, std::string_view hostname,
                            std::string_view authKey, uint16_t udpPort = 0);
std::string statusRequest(uint64_t id, const std::vector<PeerSeen>& seen = {});
std::string whoisRequest(uint64_t id, std::string_view addressPort);
std::string nodesRequest(uint64_t id);
// The UDP endpoints where the node may be reached (its public endpoint as
// discovery saw it, its local addresses), published for the other nodes.
std::string endpointsRequest(uint64_t id, const std::vector<std::string>& endpoints);
std::optional<Request> decodeRequest(std::string_view line);

// ---- server to node ----------------------------------------------------------

// Another node of the mesh as a data plane needs it: its key (the
// Curve25519 public key in its text form), mesh addresses and UDP endpoint
// ("ip:port", empty when it has none), the candidates it published (at
// most kMaxEndpoints) and the relay region where it is connected now ("" when
// it is at no relay).
struct NetPeer {
    std::string key;
    std::string name;
    std::vector<std::string> addresses;
    std::string endpoint;
    std::vector<std::string> endpoints;
    std::string relay;
};

// Where a node finds the services beside the coordination server; empty
// members are services the server does not offer.
struct Services {
    std::string disco;        // discovery, UDP "ip:port"
    std::string relayRegion;  // the relay's region name
    std::string relayAddr;    // the relay, TCP "ip:port"
    std::string relayUdp;     // this node's public UDP port at the relay, "ip:port"
    bool operator==(const Services&) const = default;
};

struct Registered {
    std::string hostname;
    std::vector<std::string> addresses;
    std::vector<NetPeer> peers;  // the other nodes, as of the registration
    Services services;
};

std::string errorReply(uint64_t id, std::string_view error);
std::string registeredReply(uint64_t id, const Registered& r);
// `status.backendState` is sent only when not empty.
std::string statusReply(uint64_t id, const Status& status);
std::string whoisReply(uint64_t id, const Identity& who);
std::string loginPush(std::string_view url);
// The other nodes, pushed whenever one joins, moves or changes its
// candidates or relay, with the services as they stand.
std::string netmapPush(const std::vector<NetPeer>& peers, const Services& services = {});
// Every registered node, for the operator (and the tests).
std::string nodesReply(uint64_t id, const std::vector<NetPeer>& nodes);

struct Incoming {
    enum class Kind { Reply, Login, Netmap, Other } kind = Kind::Other;
    uint64_t id = 0;  // Reply
    bool ok = false;
    std::string error;  // Reply that is not ok
    std::string url;    // Login
    json::Value body;   // the whole message
};
std::optional<Incoming> decodeIncoming(std::string_view line);

Registered registeredFrom(const json::Value& body);
Status statusFrom(const json::Value& body);
Identity identityFrom(const json::Value& body);
// The "peers" of a registration reply or netmap push ("nodes" of a nodes
// reply with member "nodes").
std::vector<NetPeer> netPeersFrom(const json::Value& body, std::string_view member = "peers");
// The "services" of a registration reply or netmap push.
Services servicesFrom(const json::Value& body);

// A JSON number as int64: whole values in range, others clamped or 0.
int64_t toInt64(const json::Value& v);

}  // namespace meshnode::wire
