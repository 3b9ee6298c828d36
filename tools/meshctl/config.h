// What the coordination server is told to do: which join keys it accepts,
// which peers the mesh has (with their identities, paths and byte
// counters), and which delays and failures to stage. Read from one JSON
// file; docs/MESH.md lists every member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshctl {

struct PeerConfig {
    std::string name;  // computed node name
    std::string user;  // owner's login name
    std::vector<std::string> tags;
    std::vector<std::string> addresses;
    std::string key;  // node public key text; derived from the name when empty
    bool online = true;
    bool active = false;
    std::string curAddr, peerRelay, region;
    std::string endpoint;  // its WireGuard UDP endpoint, "ip:port"; empty when none
    std::vector<int64_t> rx, tx;  // by status query: the k-th query reads entry min(k, size-1)
};

struct Config {
    std::vector<std::string> keys;
    std::vector<std::string> expiredKeys;
    std::string addressBase = "127.64.0.2";
    std::string meshRange;  // CIDR of the mesh's addresses; empty: addressBase's /16
    std::string region;
    bool selfEntry = true;
    std::string backend;
    int registerDelayMs = 0;
    std::string registerError;
    std::string loginUrl;  // empty: one made from the listen address
    bool loginWithKey = false;
    int statusFailures = 0;
    std::string statusError = "status unavailable";
    int whoisDelayMs = 0;
    std::string endpointHost;  // host of the endpoints handed out; empty: each node's session address
    std::string nodeUser;      // login name of registered nodes' owner in identity lookups
    std::vector<PeerConfig> peers;
};

// Parses the file's text; throws std::runtime_error with the reason.
Config parseConfig(const std::string& text);

}  // namespace meshctl
