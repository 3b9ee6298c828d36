// The node's session with the coordination server (protocol of
// control_wire.h), shared by every kind of node: registration with the node
// key (and the join key before the first join), the node's state and its
// notifications, requests with deadlines, and reconnection with backoff
// after a lost session. A thread of its own reads the server's lines.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control_wire.h"
#include "node.h"
#include "socket.h"

namespace meshnode {

// Built-in coordination server when Config::controlUrl is empty.
constexpr char kDefaultControlUrl[] = "tcp://127.0.0.1:8390";

class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    struct Hooks {
        uint16_t udpPort = 0;  // registered as the node's data-plane port when not 0
        // The other nodes, after each registration and each netmap push;
        // called on the session thread without the session's lock.
        std::function<void(const std::vector<wire::NetPeer>&)> onNetmap;
    };

    ControlSession(Config config, Hooks hooks);

    const Config& config() const { return cfg_; }
    void userLog(std::string_view s) const;
    void nodeLog(std::string_view s) const;

    // Checks the control URL and starts the session thread; the error text
    // or empty.
    std::string start(const std::string& publicKey);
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

    void run();
    bool runSession(meshnet::SocketStream& stream, bool& everRegistered);
    void notify(Notification n);
    void setState(const std::string& s);

    Config cfg_;
    Hooks hooks_;
    std::string controlHostPort_, controlUrl_, publicKey_;

    mutable std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    bool started_ = false;
    std::string state_ = "stopped";
    std::string loginUrl_;
    std::string failure_;  // the coordination server refused the registration
    std::optional<wire::Registered> registered_;
    bool stopping_ = false;
    bool finished_ = false;  // run() has returned
    std::shared_ptr<meshnet::SocketStream> session_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Pending*> pending_;
    std::vector<std::weak_ptr<WatchQueue>> watchers_;

    std::mutex sendMu_;  // one request line at a time on session_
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
