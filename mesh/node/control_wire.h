// The coordination protocol of the stand-in node: one JSON object per line
// over one TCP connection (docs/MESH.md). Both ends live here, so the node,
// the coordination server of tools/meshctl and the fuzz target share one
// reading of every message. Decoding never throws: a line that is not a
// JSON object is refused, and members of the wrong type read as absent.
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

struct Request {
    std::string op;  // "register", "status", "whois"
    uint64_t id = 0;
    std::string nodeKey, hostname, authKey;  // register
    std::string addr;                        // whois
};

std::string registerRequest(uint64_t id, std::string_view nodeKey, std::string_view hostname,
                            std::string_view authKey);
std::string statusRequest(uint64_t id);
std::string whoisRequest(uint64_t id, std::string_view addressPort);
std::optional<Request> decodeRequest(std::string_view line);

// ---- server to node ----------------------------------------------------------

struct Registered {
    std::string hostname;
    std::vector<std::string> addresses;
};

std::string errorReply(uint64_t id, std::string_view error);
std::string registeredReply(uint64_t id, const Registered& r);
// `status.backendState` is sent only when not empty.
std::string statusReply(uint64_t id, const Status& status);
std::string whoisReply(uint64_t id, const Identity& who);
std::string loginPush(std::string_view url);

struct Incoming {
    enum class Kind { Reply, Login, Other } kind = Kind::Other;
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

// A JSON number as int64: whole values in range, others clamped or 0.
int64_t toInt64(const json::Value& v);

}  // namespace meshnode::wire
