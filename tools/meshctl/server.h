// The coordination server's state and answers: the store, the configured
// staging (delays, failures, configured peers and keys), the nodes that
// are connected, and the netmaps they were sent. The transport of each
// session (main.cpp) hands requests to a Connection and gives it a Link to
// answer through; the Server pushes netmaps through the links of every
// connected node whenever the mesh changes, by a registration or by an
// administration command (polled from the store).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "control_wire.h"
#include "logger.h"
#include "store.h"

namespace meshctl {

// How the server reaches one node's session.
struct Link {
    std::function<bool(const std::string& message)> send;  // false when the session is gone
    std::function<void()> close;                        // ends the session (its reader sees the end)
};

class Server {
public:
    Server(Config cfg, std::unique_ptr<Store> store, std::string loginUrl);
    ~Server();  // stops watching

    // Polls the store a few times a second for changes made by
    // administration commands, and applies them to the connected nodes.
    void watchStore();
    const meshnet::Logger& log() const { return log_; }

private:
    friend class Connection;
    struct Linked {
        std::shared_ptr<Link> link;
        std::string netmap;  // the last netmap message it was sent
    };

    std::vector<meshnode::wire::NetPeer> netmapFor(const std::vector<Record>& all, const std::string& key) const;
    // Closes the sessions of revoked nodes and sends each other connected
    // node its netmap when it changed.
    void sync();

    const Config cfg_;
    const std::string loginUrl_;
    meshnet::Logger log_;

    std::mutex mu_;  // guards store_, links_ and stopping_
    std::unique_ptr<Store> store_;
    std::map<std::string, Linked> links_;  // connected, registered nodes by key
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread watcher_;
};

// One node's session: its requests, one at a time, from its reader.
// `provenKey` is the node key that the session's handshake proved (text
// form): the only key this session may register and act as.
class Connection {
public:
    Connection(Server& server, std::shared_ptr<Link> link, std::string peerAddress, std::string provenKey);
    ~Connection();  // the node is offline, unless another session took over
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Answers one request; false when the session must end.
    bool handle(const meshnode::wire::Request& req);

private:
    bool registerNode(const meshnode::wire::Request& req);
    void status(const meshnode::wire::Request& req);
    void whois(const meshnode::wire::Request& req);
    bool send(const std::string& message) { return link_->send(message); }

    Server& srv_;
    std::shared_ptr<Link> link_;
    std::string peer_;
    const std::string proven_;
    std::string publicKey_, name_;
    bool registered_ = false;
    int statusQueries_ = 0;
};

}  // namespace meshctl
