// Forwarding of mesh connections to the target, with the PROXY protocol
// version 2 header (haproxy's proxy-protocol.txt, section 2.2) that tells
// the target who is really calling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger.h"
#include "node.h"
#include "slots.h"
#include "stream.h"

namespace mesh {

constexpr size_t kWhoJsonLimit = 512;
constexpr uint8_t kWhoTlvType = 0xE0;  // first of the application-specific TLV types

// The peer identity carried in the header's TLV; `present` is false when
// the lookup failed (an empty map).
struct WhoFields {
    bool present = false;
    std::string node, nodeKey, user;
    std::vector<std::string> tags;  // written only when not empty
};

WhoFields whoFieldsOf(const meshnode::Identity& who);

// Start-up check of --target: the error text or nothing.
std::optional<std::string> checkTarget(const std::string& target, bool sendProxy);

// The TLV's JSON, at most 512 bytes, or nothing.
std::optional<std::string> whoJSON(const WhoFields& who);

// The header for a connection from `source` (the device) to `destination`
// (our mesh address and port), both "address:port"; the error text when
// they are not valid addresses of one family.
struct ProxyHeader {
    std::vector<uint8_t> bytes;
    std::string error;
};
ProxyHeader proxyV2(std::string_view source, std::string_view destination, const WhoFields& who);

struct ForwardSettings {
    std::string target;
    bool sendProxy = false;
    const meshnet::Logger* log = nullptr;
};

// One connection, from identity lookup to the last byte; closes both ends.
// Bytes moving either way keep `lease` from going idle; when it does, both
// ends are closed.
void handle(std::unique_ptr<meshnet::Stream> conn, Slots::Lease& lease, meshnode::LocalClient& client,
            const ForwardSettings& settings, uint64_t number);

// Accepts until the listener fails and returns its error. Each accepted
// connection takes a slot or is refused and closed at once; the handler runs
// in a task of its own that gives the slot back. A watchdog sweeps `slots`
// once a second.
using Handler = std::function<void(std::unique_ptr<meshnet::Stream>, Slots::Lease&)>;
std::string acceptLoop(meshnode::Listener& listener, std::shared_ptr<Slots> slots, Handler handler,
                       const meshnet::Logger& log);

}  // namespace mesh
