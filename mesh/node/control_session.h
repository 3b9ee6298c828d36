// The node's session with the coordination server (protocol of
// control_wire.h over the secure channel of control_link.h), shared by
// every kind of node: the handshake that proves the pinned server key and
// the node key, registration (with the join key before the first join),
// the node's state and its notifications, requests with deadlines, and
// reconnection with back-off. A thread of its own reads the server's
// messages.
//
// Before the first registration a refusal, a server that cannot prove the
// pinned key and a message that fails authentication end the bring-up
// (up() returns the error); after it, every session that ends or is
// refused is said on the user log, once per change of reason, and
// established again.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control_channel.h"
#include "control_link.h"
#include "control_wire.h"
#include "node.h"
#include "node_key.h"
#include "socket.h"

namespace meshnode {

// Built-in coordination server when Config::controlUrl is empty.
constexpr char kDefaultControlUrl[] = "tcp://127.0.0.1:8390";
// The file in the state directory that pins the server key when the
// control URL carries none.
constexpr char kServerKeyPinFile[] = "control.pub";

// Where the coordination server is and the key it must prove: from
// "tcp://HOST:PORT#serverpub:<64 hex digits>", or, without the fragment,
// from the one line of <stateDir>/control.pub.
struct ControlEndpoint {
    std::string url;  // without the fragment
    std::string hostPort;
    channel::Key serverKey{};
};
Result<ControlEndpoint> controlEndpoint(const std::string& url, const std::string& stateDir);

class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    struct Hooks {
        uint16_t udpPort = 0;  // registered as the node's data-plane port when not 0
        // The other nodes, after each registration and each netmap push;
        // called on the session thread without the session's lock.
        std::function<void(const std::vector<wire::NetPeer>&)> onNetmap;
    };

    ControlSession(Config config, Hooks hooks);
    ~ControlSession();

    const Config& config() const { return cfg_; }
    void userLog(std::string_view s) const;
    void nodeLog(std::string_view s) const;

    // Checks the control URL and the pinned server key and starts the
    // session thread with the node key; the error text or empty.
    std::string start(const NodeKey& key);
    // Waits for the first registration, a refusal or the deadline.
    UpResult up(Clock::time_point deadline);
    // The registration, once there is one.
    std::optional<wire::Registered> registered() const;
    std::string state() const;

    Result<wire::Incoming> request(const std::function<std::string(uint64_t)>& make, Clock::time_point deadline);
    std::unique_ptr<NotificationWatch> watch(bool initialState);
    // Ends the session and waits for its thread.
    void close();

private:
    class WatchQueue;
    struct Pending {
        bool done = false;
        wire::Incoming reply;
    };

    // How one session ended.
    struct Ending {
        std::string text;
        bool untrusted = false;  // the server could not prove its key, or a message was tampered with
        bool refused = false;    // the server refused the registration; `text` is its own
        Clock::duration registeredFor{};  // how long it stayed registered
    };

    void run();
    Ending connectAndServe();
    Ending serve(const std::shared_ptr<ControlLink>& link);
    void notify(Notification n);
    void setState(const std::string& s);

    Config cfg_;
    Hooks hooks_;
    ControlEndpoint endpoint_;
    std::string publicKey_;
    channel::KeyPair nodeKey_;
    std::string lastSaid_;    // the last problem said on the user log (session thread only)

    mutable std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    bool started_ = false;
    std::string state_ = "stopped";
    std::string loginUrl_;
    std::string failure_;  // the coordination server refused the registration
    std::optional<wire::Registered> registered_;
    bool stopping_ = false;
    bool finished_ = false;  // run() has returned
    std::shared_ptr<meshnet::SocketStream> conn_;  // the current connection, for close()
    std::shared_ptr<ControlLink> link_;  // the current session, once registered
    uint64_t nextId_ = 1;
    std::map<uint64_t, Pending*> pending_;
    std::vector<std::weak_ptr<WatchQueue>> watchers_;
};

// The status as the coordination server tells it, with the node's own
// state (when the server names none) and its own name and addresses.
// `seen` tells the server when the data plane last shook hands with its
// peers (the devices that only it can see).
Result<Status> fetchStatus(ControlSession& session, Clock::time_point deadline,
                           const std::vector<wire::PeerSeen>& seen = {});
// Who is behind a mesh address, as the coordination server knows it.
Result<Identity> lookUpIdentity(ControlSession& session, const std::string& addressPort, Clock::time_point deadline);

}  // namespace meshnode
