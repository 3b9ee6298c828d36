// korvane-meshctl: a small coordination server for the stand-in mesh node,
// for tests and demos. It registers nodes that bring a valid join key (or
// that it already knows), hands out loopback mesh addresses, answers status
// and identity queries from its configuration, and stages the delays and
// failures that the configuration asks for. Protocol and configuration:
// docs/MESH.md.
//
//   korvane-meshctl --config FILE [--listen 127.0.0.1:0]
//
// Prints its URL ("tcp://127.0.0.1:PORT") as the first line on standard
// output, logs to standard error and runs until it is stopped.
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
#include <set>
#include <sstream>
#include <thread>

#include "addr.h"
#include "config.h"
#include "control_wire.h"
#include "line_reader.h"
#include "logger.h"
#include "node_key.h"
#include "socket.h"

namespace {

using namespace meshnode;

struct Server {
    meshctl::Config cfg;
    std::string loginUrl;
    meshnet::Logger log{STDERR_FILENO};

    std::mutex mu;  // guards nodes, taken and nextAddress
    std::map<std::string, std::string> nodes;  // public key -> mesh address
    std::set<std::string> taken;
    uint32_t nextAddress = 0;

    std::string assign(const std::string& publicKey) {
        std::lock_guard lock(mu);
        if (auto it = nodes.find(publicKey); it != nodes.end()) return it->second;
        for (;;) {
            uint32_t be = htonl(nextAddress++);
            char buf[INET_ADDRSTRLEN];
            std::string a = inet_ntop(AF_INET, &be, buf, sizeof buf);
            if (taken.insert(a).second) return nodes[publicKey] = a;
        }
    }
    bool known(const std::string& publicKey) {
        std::lock_guard lock(mu);
        return nodes.count(publicKey) > 0;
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
    meshnet::SocketStream stream(fd);
    meshnet::LineReader reader(fd);
    auto send = [&](const std::string& line) {
        return stream.writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    };
    std::string peer = stream.remoteAddress();
    std::string publicKey, name;
    bool registered = false;
    int statusQueries = 0;
    std::string line;
    while (reader.next(line) == meshnet::LineReader::Result::Line) {
        auto req = wire::decodeRequest(line);
        if (!req) {
            srv.log.log(peer + ": not a request, ignored");
            continue;
        }
        if (req->op == "register") {
            publicKey = req->nodeKey;
            name = req->hostname + " (" + shortKey(publicKey) + ")";
            const auto& c = srv.cfg;
            std::string refusal;
            if (!c.registerError.empty())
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
            srv.log.log("register " + name + ": ok, " + address + (keyOk ? " (join key)" : " (known node)"));
            if (!send(wire::registeredReply(req->id, {req->hostname, {address}}))) break;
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
                                             counterAt(p.rx, k), counterAt(p.tx, k)});
            }
            if (!send(wire::statusReply(req->id, s))) break;
        } else if (req->op == "whois") {
            sleepMs(srv.cfg.whoisDelayMs);
            std::string ip;
            if (auto ap = meshnet::parseAddrPort(req->addr)) ip = meshnet::ipText(meshnet::unmap(ap->ip));
            const meshctl::PeerConfig* found = nullptr;
            for (const auto& p : srv.cfg.peers)
                if (!ip.empty() && contains(p.addresses, ip)) found = &p;
            if (found)
                send(wire::whoisReply(req->id, Identity{found->name, found->key, found->tags, found->user}));
            else
                send(wire::errorReply(req->id, "no peer has the address " + req->addr));
        } else {
            send(wire::errorReply(req->id, "unknown op " + meshnet::quote(req->op)));
        }
    }
    srv.log.log(peer + ": session closed" + (name.empty() ? "" : " (" + name + ")"));
}

int usage(const char* why) {
    std::fprintf(stderr, "%s\nUsage: korvane-meshctl --config FILE [--listen 127.0.0.1:0]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string configPath, listen = "127.0.0.1:0";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--config" || a == "--listen") && i + 1 < argc)
            (a == "--config" ? configPath : listen) = argv[++i];
        else if (a == "--help" || a == "-h")
            return usage("A coordination server for the stand-in mesh node (docs/MESH.md)."), 0;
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

    auto at = meshnet::parseAddrPort(listen);
    if (!at) return usage("--listen must be IP:PORT");
    std::string err;
    int lfd = meshnet::listenTcp(*at, err);
    if (lfd < 0) return usage((listen + ": " + err).c_str());
    std::string url = "tcp://" + meshnet::socketAddress(lfd, false);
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
