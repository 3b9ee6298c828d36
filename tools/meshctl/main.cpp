// korvane-meshctl: a small coordination server for the mesh nodes, for
// tests and demos. It proves its server key to every node and learns each
// node's key from the handshake (mesh/node/control_link.h), registers
// nodes that bring a valid join key (or that it already knows), hands out
// mesh addresses, answers status and identity queries from its
// configuration, and stages the delays and failures that the configuration
// asks for. Protocol and configuration: docs/MESH.md.
//
//   korvane-meshctl [--config FILE] [--state DIR] [--listen 127.0.0.1:0]
//
// Prints its URL ("tcp://127.0.0.1:PORT#serverpub:<64 hex digits>") as the
// first line on standard output, logs to standard error and runs until it
// is stopped.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "addr.h"
#include "config.h"
#include "control_link.h"
#include "control_wire.h"
#include "crypto.h"
#include "logger.h"
#include "node_key.h"
#include "socket.h"

namespace {

using namespace meshnode;

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kSendTimeout = std::chrono::seconds(10);

// One node's session: messages to it come from its own thread (replies)
// and from others (netmap pushes); the link seals them one at a time.
struct Session {
    explicit Session(int fd) : stream(std::make_shared<meshnet::SocketStream>(fd)) {}
    std::shared_ptr<meshnet::SocketStream> stream;
    std::unique_ptr<meshnode::ControlLink> link;  // set before the session is shared
    // A message that could not go out whole ends the session.
    bool send(const std::string& message) {
        if (link->send(message)) return true;
        stream->close();
        return false;
    }
};

struct NodeRecord {
    std::string hostname;
    std::string address;   // mesh address, kept for the run
    std::string endpoint;  // UDP ip:port, empty when the node has no data plane
    std::shared_ptr<Session> session;  // empty while the node is not connected
};

struct Server {
    meshctl::Config cfg;
    channel::KeyPair key;  // the server key that nodes pin
    std::string loginUrl;
    meshnet::Logger log{STDERR_FILENO};

    std::mutex mu;  // guards nodes, taken and nextAddress
    std::map<std::string, NodeRecord> nodes;  // by public key
    std::set<std::string> taken;
    uint32_t nextAddress = 0;

    std::string assign(const std::string& publicKey) {
        std::lock_guard lock(mu);
        NodeRecord& n = nodes[publicKey];
        if (!n.address.empty()) return n.address;
        for (;;) {
            uint32_t be = htonl(nextAddress++);
            char buf[INET_ADDRSTRLEN];
            std::string a = inet_ntop(AF_INET, &be, buf, sizeof buf);
            if (taken.insert(a).second) return n.address = a;
        }
    }
    bool known(const std::string& publicKey) {
        std::lock_guard lock(mu);
        auto it = nodes.find(publicKey);
        return it != nodes.end() && !it->second.address.empty();
    }

    // The mesh as `forKey` sees it: the configured peers and every other
    // registered node. Call with mu held.
    std::vector<wire::NetPeer> netmapFor(const std::string& forKey) const {
        std::vector<wire::NetPeer> out;
        for (const auto& p : cfg.peers) out.push_back({p.key, p.name, p.addresses, p.endpoint});
        for (const auto& [key, n] : nodes)
            if (key != forKey && !n.address.empty()) out.push_back({key, n.hostname, {n.address}, n.endpoint});
        return out;
    }
    std::vector<wire::NetPeer> allNodes() {
        std::lock_guard lock(mu);
        std::vector<wire::NetPeer> out;
        for (const auto& [key, n] : nodes)
            if (!n.address.empty()) out.push_back({key, n.hostname, {n.address}, n.endpoint});
        return out;
    }
    // Tells every other connected node that the mesh changed.
    void pushNetmaps(const std::string& changedKey) {
        std::vector<std::pair<std::shared_ptr<Session>, std::string>> lines;
        {
            std::lock_guard lock(mu);
            for (const auto& [key, n] : nodes)
                if (key != changedKey && n.session) lines.emplace_back(n.session, wire::netmapPush(netmapFor(key)));
        }
        for (auto& [session, line] : lines) session->send(line);
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

int64_t counterAt(const std::vector<int64_t>& v, int k) { return v[std::min<size_t>(size_t(k), v.size() - 1)]; }

void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void serveClient(Server& srv, int fd) {
    auto session = std::make_shared<Session>(fd);
    std::string peer = session->stream->remoteAddress();
    // A node that stops reading must not hold up the pushes to the others.
    meshnet::setWriteTimeout(fd, kSendTimeout);
    auto opened = ControlLink::accept(session->stream, srv.key, kHandshakeTimeout);
    if (!opened.link) {
        srv.log.log(peer + ": " + opened.error);
        return;
    }
    session->link = std::move(opened.link);
    auto send = [&](const std::string& message) { return session->send(message); };
    // The key the handshake proved: the node is known by it alone.
    const std::string proven = publicText(session->link->peerKey());
    std::string publicKey, name;
    bool registered = false;
    int statusQueries = 0;
    std::string line, why;
    for (;;) {
        auto received = session->link->receive(line, why);
        if (received != ControlLink::Received::Message) {
            if (received == ControlLink::Received::Broken) srv.log.log(peer + ": " + why + "; session ended");
            break;
        }
        auto req = wire::decodeRequest(line);
        if (!req) {
            srv.log.log(peer + ": not a request, ignored");
            continue;
        }
        if (req->op == "register") {
            publicKey = proven;
            name = req->hostname + " (" + shortKey(publicKey) + ")";
            const auto& c = srv.cfg;
            std::string refusal;
            if (req->nodeKey != proven)
                refusal = "node key " + shortKey(req->nodeKey) + " is not the key the handshake proved";
            else if (!c.registerError.empty())
                refusal = c.registerError;
            else if (!req->authKey.empty() && contains(c.expiredKeys, req->authKey))
                refusal = "key expired: this join key may no longer be used";
            else if (!req->authKey.empty() && !contains(c.keys, req->authKey))
                refusal = "invalid key: this coordination server does not know the join key";
            if (!refusal.empty()) {
                sleepMs(c.registerDelayMs);
                srv.log.log("register " + name + ": refused: " + refusal);
                send(wire::errorReply(req->id, refusal));
                break;
            }
            bool keyOk = !req->authKey.empty();
            if (!keyOk && !srv.known(publicKey)) {
                // Unknown and without a key: the user must log in, which
                // this server offers only as a URL; the node waits.
                srv.log.log("register " + name + ": unknown node without a join key, sent the login URL");
                send(wire::loginPush(srv.loginUrl));
                continue;
            }
            if (keyOk && c.loginWithKey) send(wire::loginPush(srv.loginUrl));
            sleepMs(c.registerDelayMs);
            std::string address = srv.assign(publicKey);
            registered = true;
            std::string endpoint;
            if (req->udpPort) {
                // Where others reach the node: the configured host, or the
                // address its session comes from.
                std::string host = c.endpointHost;
                if (host.empty())
                    if (auto ap = meshnet::parseAddrPort(peer)) host = meshnet::ipText(meshnet::unmap(ap->ip));
                endpoint = meshnet::addrPortText({*meshnet::parseIp(host), req->udpPort});
            }
            std::string reply;
            {
                std::lock_guard lock(srv.mu);
                NodeRecord& n = srv.nodes[publicKey];
                n.hostname = req->hostname;
                n.endpoint = endpoint;
                if (n.session && n.session != session) n.session->stream->close();
                n.session = session;
                reply = wire::registeredReply(req->id, {req->hostname, {address}, srv.netmapFor(publicKey)});
            }
            srv.log.log("register " + name + ": ok, " + address + (keyOk ? " (join key)" : " (known node)") +
                        (endpoint.empty() ? "" : ", endpoint " + endpoint));
            if (!send(reply)) break;
            srv.pushNetmaps(publicKey);
        } else if (req->op == "nodes" && srv.known(proven)) {
            // The operator's query, for registered nodes only.
            send(wire::nodesReply(req->id, srv.allNodes()));
        } else if (!registered) {
            send(wire::errorReply(req->id, "register first"));
        } else if (req->op == "status") {
            int k = statusQueries++;
            if (k < srv.cfg.statusFailures) {
                send(wire::errorReply(req->id, srv.cfg.statusError));
                continue;
            }
            Status s;
            s.backendState = srv.cfg.backend;
            if (srv.cfg.selfEntry) s.self = SelfStatus{{}, {}, srv.cfg.region};
            for (const auto& p : srv.cfg.peers) {
                s.peers.push_back(PeerStatus{p.key, p.addresses, p.curAddr, p.region, p.peerRelay, p.online, p.active,
                                             counterAt(p.rx, k), counterAt(p.tx, k), {}});
            }
            {
                // The other registered nodes: online while connected; their
                // paths and counters are the asking node's to tell.
                std::lock_guard lock(srv.mu);
                for (const auto& [key, n] : srv.nodes)
                    if (key != publicKey && !n.address.empty())
                        s.peers.push_back(PeerStatus{key, {n.address}, "", "", "", n.session != nullptr, false, 0, 0, {}});
            }
            if (!send(wire::statusReply(req->id, s))) break;
        } else if (req->op == "whois") {
            sleepMs(srv.cfg.whoisDelayMs);
            std::string ip;
            if (auto ap = meshnet::parseAddrPort(req->addr)) ip = meshnet::ipText(meshnet::unmap(ap->ip));
            const meshctl::PeerConfig* found = nullptr;
            for (const auto& p : srv.cfg.peers)
                if (!ip.empty() && contains(p.addresses, ip)) found = &p;
            std::optional<Identity> node;
            if (!found) {
                std::lock_guard lock(srv.mu);
                for (const auto& [key, n] : srv.nodes)
                    if (!ip.empty() && n.address == ip) node = Identity{n.hostname, key, {}, srv.cfg.nodeUser};
            }
            if (found)
                send(wire::whoisReply(req->id, Identity{found->name, found->key, found->tags, found->user}));
            else if (node)
                send(wire::whoisReply(req->id, *node));
            else
                send(wire::errorReply(req->id, "no peer has the address " + req->addr));
        } else {
            send(wire::errorReply(req->id, "unknown op " + meshnet::quote(req->op)));
        }
    }
    {
        std::lock_guard lock(srv.mu);
        if (auto it = srv.nodes.find(publicKey); it != srv.nodes.end() && it->second.session == session)
            it->second.session.reset();
    }
    srv.log.log(peer + ": session closed" + (name.empty() ? "" : " (" + name + ")"));
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nUsage: korvane-meshctl [--config FILE] [--state DIR] [--listen 127.0.0.1:0]\n"
                 "  --config FILE  join keys, peers and staged failures (JSON; docs/MESH.md)\n"
                 "  --state DIR    keeps the server key (DIR/server.key, created when missing); without it\n"
                 "                 the key lasts for this run only\n"
                 "The first line on standard output is the URL that nodes take as --control:\n"
                 "  tcp://ADDRESS:PORT#serverpub:<64 hex digits>\n",
                 why);
    return 2;
}

// The server key of DIR/server.key, or a key for this run only.
bool loadKey(Server& srv, const std::string& stateDir) {
    if (stateDir.empty()) {
        srv.key = channel::KeyPair::of(wg::generatePrivateKey());
        srv.log.log("no --state: a server key for this run only (nodes must pin this run's URL)");
        return true;
    }
    auto key = loadOrCreateServerKey(stateDir, [&](std::string_view w) { srv.log.log(w); });
    if (!key) {
        usage(key.error.c_str());
        return false;
    }
    srv.key = channel::KeyPair::of(key.value->privateKey);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string configPath, stateDir, listen = "127.0.0.1:0";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--config" || a == "--listen") && i + 1 < argc)
            (a == "--config" ? configPath : listen) = argv[++i];
        else if (a == "--state" && i + 1 < argc)
            stateDir = argv[++i];
        else if (a == "--help" || a == "-h")
            return usage("A coordination server for the mesh nodes (docs/MESH.md)."), 0;
        else
            return usage(("unexpected argument: " + a).c_str());
    }
    static Server srv;  // the client threads are detached
    if (!configPath.empty()) {
        std::ifstream in(configPath);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) return usage(("cannot read " + configPath).c_str());
        try {
            srv.cfg = meshctl::parseConfig(text.str());
        } catch (const std::exception& e) {
            return usage((configPath + ": " + e.what()).c_str());
        }
    }
    auto base = meshnet::parseIp(srv.cfg.addressBase);
    if (!base || base->family != 4) return usage("'addressBase' must be an IPv4 address");
    uint32_t be;
    std::memcpy(&be, base->bytes.data(), 4);
    srv.nextAddress = ntohl(be);
    for (const auto& p : srv.cfg.peers)
        for (const auto& a : p.addresses) srv.taken.insert(a);

    if (!loadKey(srv, stateDir)) return 2;
    auto at = meshnet::parseAddrPort(listen);
    if (!at) return usage("--listen must be IP:PORT");
    std::string err;
    int lfd = meshnet::listenTcp(*at, err);
    if (lfd < 0) return usage((listen + ": " + err).c_str());
    std::string url = "tcp://" + meshnet::socketAddress(lfd, false) + "#" + serverPublicText(srv.key.publicKey);
    srv.loginUrl = srv.cfg.loginUrl.empty() ? "http://" + meshnet::socketAddress(lfd, false) + "/login" : srv.cfg.loginUrl;
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    srv.log.log("korvane-meshctl listening on " + url + " (" + std::to_string(srv.cfg.peers.size()) + " peers, " +
                std::to_string(srv.cfg.keys.size()) + " join keys)");
    for (;;) {
        int fd = meshnet::acceptStream(lfd);
        if (fd < 0) {
            srv.log.log("accept: " + meshnet::errnoText(errno));
            return 1;
        }
        std::thread([fd] { serveClient(srv, fd); }).detach();
    }
}
