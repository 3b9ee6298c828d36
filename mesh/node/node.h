// The mesh node as the sidecar uses it. Everything the sidecar needs from a
// node goes through these classes, so that another node (a WireGuard data
// plane, say) can take the stand-in's place without a change to the
// sidecar: implement Node, LocalClient, Listener and NotificationWatch and
// register a factory in node_factory.cpp.
//
// Errors are texts: the sidecar shows them to the user and classifies a
// failed bring-up by words in them ("auth key", "invalid key", ...), so a
// node should say what went wrong in plain words.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream.h"

namespace meshnode {

using Clock = std::chrono::steady_clock;
using LogFn = std::function<void(std::string_view)>;

struct Config {
    std::string stateDir;
    std::string hostname;
    std::string controlUrl;  // empty: the node's built-in default
    std::string authKey;     // empty when none
    LogFn userLog;           // lines for the user (standard error)
    LogFn nodeLog;           // the node's own lines (a file, or nowhere)
};

struct SelfStatus {
    std::string hostname;
    std::vector<std::string> addresses;  // mesh addresses as text
    std::string relayRegion;             // home relay region, may be empty
};

struct PeerStatus {
    std::string key;                     // node public key, text form
    std::vector<std::string> addresses;  // mesh addresses as text
    std::string currentAddress;          // current direct address, empty when none
    std::string relayRegion;             // relay region carrying its traffic
    std::string peerRelay;               // peer-relay address, empty when none
    bool online = false;
    bool active = false;
    int64_t rxBytes = 0;  // cumulative, received from the peer
    int64_t txBytes = 0;  // cumulative, sent to the peer
};

struct Status {
    std::string backendState;
    std::optional<SelfStatus> self;
    std::vector<PeerStatus> peers;
};

// Who is behind a mesh address.
struct Identity {
    std::string nodeName;   // the peer node's computed name
    std::string nodeKey;    // short printable form of its node key
    std::vector<std::string> tags;
    std::string loginName;  // its owner's login name
};

struct Notification {
    std::string state;     // backend state when it changed, else empty
    std::string loginUrl;  // a login the node wants the user to visit, else empty
};

template <class T>
struct Result {
    std::optional<T> value;
    std::string error;  // set exactly when value is empty

    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result fail(std::string e) { return Result{std::nullopt, std::move(e)}; }
    explicit operator bool() const { return value.has_value(); }
};

struct UpResult {
    std::optional<Status> status;  // on success: with the own host name and addresses
    std::string error;
    bool deadlinePassed = false;
};

class NotificationWatch {
public:
    virtual ~NotificationWatch() = default;
    // Blocks for the next notification; nothing once the watch has ended.
    virtual std::optional<Notification> next() = 0;
};

class LocalClient {
public:
    virtual ~LocalClient() = default;
    virtual Result<Status> status(Clock::time_point deadline) = 0;
    // The identity behind "address:port" of a connection's remote end.
    virtual Result<Identity> whoIs(const std::string& addressPort, Clock::time_point deadline) = 0;
    // With initialState the first notification tells the current state
    // (and any pending login URL).
    virtual std::unique_ptr<NotificationWatch> watch(bool initialState) = 0;
};

class Listener {
public:
    virtual ~Listener() = default;
    // The next connection, or the error that ends accepting.
    virtual Result<std::unique_ptr<meshnet::Stream>> accept() = 0;
    virtual void close() = 0;
};

class Node {
public:
    virtual ~Node() = default;
    // Empty on success, else the error text.
    virtual std::string start() = 0;
    virtual Result<std::shared_ptr<LocalClient>> localClient() = 0;
    virtual UpResult up(Clock::time_point deadline) = 0;
    virtual Result<std::unique_ptr<Listener>> listen(const std::string& network, const std::string& address) = 0;
    virtual void close() = 0;
};

// ---- choosing a node, and its process-wide switches ------------------------

// The environment variable that may hold a join key, read by the sidecar.
constexpr char kAuthKeyEnv[] = "KVMESH_AUTHKEY";
// Set to "true" to turn the node's log upload off.
constexpr char kNoLogUploadEnv[] = "KVMESH_NO_LOG_UPLOAD";
// Names the node implementation; empty or unset picks the default.
constexpr char kNodeKindEnv[] = "KVMESH_NODE";

// The process-wide upload switch.
void disableLogUpload();
bool logUploadDisabled();

// Kinds built into this program, the default first.
std::vector<std::string> nodeKinds();
// A node of the kind named by kNodeKindEnv (or the default); nothing with
// `error` set when the kind is unknown.
std::unique_ptr<Node> createNode(Config config, std::string& error);

}  // namespace meshnode
