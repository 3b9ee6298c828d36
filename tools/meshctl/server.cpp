/*
 * Keeps connected nodes in step with a shared store and answers the requests of their sessions. A
 * registration writes the node to the store, enters its link in the map of connected nodes and
 * replies with its netmap; status and whois are refused until that has happened. After a
 * registration, or when the watcher thread sees a new store version, a sync rebuilds the netmap of
 * each connected node, sends those that differ from the last one and closes sessions whose node is
 * no longer registered. One mutex covers the store and the map, and the methods that need either
 * take it themselves.
 */
#include "server.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "addr.h"
#include "node_key.h"

namespace meshctl {

namespace {

using namespace meshnode;
using namespace std::chrono_literals;

// How often the store is asked whether an administration command changed it.
constexpr auto kWatchEvery = 250ms;
// A DNS name's limit; a node's name goes into every other node's netmap.
constexpr size_t kMaxHostname = 253;

int64_t now() { return int64_t(std::time(nullptr)); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Picks the counter for status query k, counted from 0, and stays on the last entry once the list
// runs out: with {5, 9}, k = 0 gives 5, k = 1 gives 9 and k = 7 still gives 9. The list must hold
// at least one entry, because size() - 1 is unsigned.
int64_t counterAt(const std::vector<int64_t>& v, int k) { return v[std::min<size_t>(size_t(k), v.size() - 1)]; }

// Both callers sleep without holding mu_, so a configured delay keeps no other thread waiting for
// the store.
void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The result points into `all`, so it is valid while that vector lives unchanged. Null means that
// no unrevoked record of kind Node has the key; the key of a device gives null too.
const Record* registeredNode(const std::vector<Record>& all, const std::string& key) {
    for (const Record& r : all)
        if (r.publicKey == key && r.kind == Kind::Node && !r.revoked) return &r;
    return nullptr;
}

}  // namespace

Server::Server(Config cfg, std::unique_ptr<Store> store, std::string loginUrl)
    : cfg_(std::move(cfg)), loginUrl_(std::move(loginUrl)), log_(2), store_(std::move(store)) {}

Server::~Server() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock, so that the watcher cannot miss it between testing the flag and
        // going to sleep.
        stopping_ = true;
        cv_.notify_all();
    }
    // The lock is released by now: the watcher must take mu_ again to leave its wait, so joining
    // inside the block would deadlock. Without a watchStore() call there is nothing to join.
    if (watcher_.joinable()) watcher_.join();
}

// The mesh as the node with `key` sees it: the configured peers, every
// other registered node, and the devices that reach the mesh through it
// (without an endpoint: they are found by their first handshake).
std::vector<wire::NetPeer> Server::netmapFor(const std::vector<Record>& all, const std::string& key) const {
    std::vector<wire::NetPeer> out;
    for (const auto& p : cfg_.peers) out.push_back({p.key, p.name, p.addresses, p.endpoint, {}, {}});
    // Null when the asking node is not registered, and then no device is listed for it.
    const Record* self = registeredNode(all, key);
    for (const Record& r : all) {
        if (r.revoked || r.publicKey == key) continue;
        if (r.kind == Kind::Node) out.push_back({r.publicKey, r.name, {r.address}, r.endpoint, {}, {}});
        if (r.kind == Kind::Device && self && r.via == self->id)
            out.push_back({r.publicKey, r.name, {r.address}, "", {}, {}});
    }
    return out;
}

void Server::sync() {
    // Links are gathered under the lock and used after it, so a slow send does not keep other
    // sessions from the store. The shared_ptr copies keep each link alive even if its entry leaves
    // the map meanwhile.
    std::vector<std::shared_ptr<Link>> toClose;
    std::vector<std::pair<std::shared_ptr<Link>, std::string>> toSend;
    {
        std::lock_guard lock(mu_);
        std::vector<Record> all;
        try {
            all = store_->records();
        } catch (const StoreError& e) {
            log_.log(std::string("store: ") + e.what());
            return;
        }
        for (auto it = links_.begin(); it != links_.end();) {
            const Record* r = registeredNode(all, it->first);
            if (!r) {
                log_.log("node " + shortKey(it->first) + " is revoked: its session is closed");
                toClose.push_back(it->second.link);
                // erase() returns the next entry, so this path must skip the increment at the end
                // of the loop.
                it = links_.erase(it);
                continue;
            }
            // The finished message is what gets compared, so a store change that does not alter
            // what this node sees sends it nothing.
            std::string message = wire::netmapPush(netmapFor(all, it->first));
            if (message != it->second.netmap) {
                it->second.netmap = message;
                toSend.emplace_back(it->second.link, message);
            }
            ++it;
        }
    }
    for (auto& link : toClose) link->close();
    for (auto& [link, message] : toSend) link->send(message);
}

// Call this at most once: assigning to a std::thread that is still joinable terminates the
// process.
void Server::watchStore() {
    // The version is taken now, before any session can begin: a change
    // made while the first interval passes is one to act on.
    std::optional<int64_t> seen;
    try {
        std::lock_guard lock(mu_);
        seen = store_->dataVersion();
    } catch (const StoreError& e) {
        log_.log(std::string("store: ") + e.what());
    }
    // An empty `seen`, left by a failed first read, equals no version, so the first successful
    // poll then runs a sync.
    watcher_ = std::thread([this, seen]() mutable {
        std::unique_lock lock(mu_);
        // wait_for returns the predicate's value: false after a quiet interval, which leads to a
        // poll, and true once stopping_ is set, which ends the thread.
        while (!cv_.wait_for(lock, kWatchEvery, [&] { return stopping_; })) {
            int64_t v;
            try {
                v = store_->dataVersion();
            } catch (const StoreError& e) {
                log_.log(std::string("store: ") + e.what());
                continue;
            }
            if (seen == v) continue;
            seen = v;
            // sync() locks mu_ itself and std::mutex is not recursive, so the lock is let go here
            // and taken again for the next wait.
            lock.unlock();
            sync();
            lock.lock();
        }
    });
}

// ---- one session ----------------------------------------------------------------

Connection::Connection(Server& server, std::shared_ptr<Link> link, std::string peerAddress, std::string provenKey)
    : srv_(server), link_(std::move(link)), peer_(std::move(peerAddress)), proven_(std::move(provenKey)) {}

// publicKey_ is set as soon as a registration is tried, even one that is refused, so the key alone
// does not show that this session owns the map entry. Comparing the links does: if a newer session
// of the node has taken over, or this one was refused, the entry and the stored online state are
// left alone.
Connection::~Connection() {
    if (!publicKey_.empty()) {
        std::lock_guard lock(srv_.mu_);
        auto it = srv_.links_.find(publicKey_);
        if (it != srv_.links_.end() && it->second.link == link_) {
            srv_.links_.erase(it);
            try {
                srv_.store_->setOffline(publicKey_, now());
            } catch (const StoreError& e) {
                srv_.log_.log(std::string("store: ") + e.what());
            }
        }
    }
    srv_.log_.log(peer_ + ": session closed" + (name_.empty() ? "" : " (" + name_ + ")"));
}

bool Connection::handle(const wire::Request& req) {
    if (req.op == "register") return registerNode(req);
    if (req.op == "nodes") {
        // The operator's query, answered to registered nodes only (on any
        // of their sessions); operators without a node use `node list`.
        std::vector<wire::NetPeer> nodes;
        bool known = false;
        {
            std::lock_guard lock(srv_.mu_);
            try {
                std::vector<Record> all = srv_.store_->records();
                // Asks the store rather than registered_, so a second session of a registered node
                // gets its answer without registering, which would displace the first session's
                // link.
                known = registeredNode(all, proven_) != nullptr;
                for (const Record& r : all)
                    if (r.kind == Kind::Node && !r.revoked) nodes.push_back({r.publicKey, r.name, {r.address}, r.endpoint, {}, {}});
            } catch (const StoreError& e) {
                srv_.log_.log(std::string("store: ") + e.what());
                return send(wire::errorReply(req.id, "the coordination server cannot read its store"));
            }
        }
        send(known ? wire::nodesReply(req.id, nodes) : wire::errorReply(req.id, "register first"));
    } else if (!registered_) {
        send(wire::errorReply(req.id, "register first"));
    } else if (req.op == "status") {
        status(req);
    } else if (req.op == "whois") {
        whois(req);
    } else {
        send(wire::errorReply(req.id, "unknown op " + meshnet::quote(req.op)));
    }
    return true;
}

// Works in stages: checks that need no store, the login question for a node without a key, the
// delay, the store's own decision, then the reply and a sync. Returning false ends the session.
bool Connection::registerNode(const wire::Request& req) {
    const Config& c = srv_.cfg_;
    // The node is known by the key its handshake proved, and by no other.
    publicKey_ = proven_;
    name_ = req.hostname + " (" + shortKey(publicKey_) + ")";
    // The first check that applies supplies the text. A refusal is not sent at once: it skips the
    // store, still waits out the delay and is answered further down.
    std::string refusal;
    if (req.nodeKey != proven_)
        refusal = "node key " + shortKey(req.nodeKey) + " is not the key the handshake proved";
    else if (!c.registerError.empty())
        refusal = c.registerError;
    else if (!req.authKey.empty() && contains(c.expiredKeys, req.authKey))
        refusal = "key expired: this join key may no longer be used";
    else if (req.hostname.size() > kMaxHostname)
        refusal = "the host name is longer than " + std::to_string(kMaxHostname) + " bytes";
    if (refusal.empty() && req.authKey.empty()) {
        // Without a key, only a node the store knows may register; others
        // are asked to log in (a URL here), and wait.
        std::lock_guard lock(srv_.mu_);
        bool known = false;
        try {
            // Any record with this key passes here, a revoked one included; the store's
            // registerNode then decides the outcome.
            for (const Record& r : srv_.store_->records()) known = known || r.publicKey == publicKey_;
        } catch (const StoreError& e) {
            srv_.log_.log(std::string("store: ") + e.what());
            return false;
        }
        if (!known) {
            srv_.log_.log("register " + name_ + ": unknown node without a join key, sent the login URL");
            // A successful send keeps the session open with registered_ still false, so the node
            // can register again on it.
            return send(wire::loginPush(srv_.loginUrl_));
        }
    }
    sleepMs(c.registerDelayMs);
    // Stays empty when the node gave no UDP port or the host is not an IP address. The session's
    // own port is dropped: a session from port 50000 with udpPort 7000 yields its IP with port
    // 7000.
    std::string endpoint;
    if (refusal.empty() && req.udpPort) {
        // Where others reach the node: the configured host, or the address
        // its session comes from.
        std::string host = c.endpointHost;
        if (host.empty())
            if (auto ap = meshnet::parseAddrPort(peer_)) host = meshnet::ipText(meshnet::unmap(ap->ip));
        if (auto ip = meshnet::parseIp(host)) endpoint = meshnet::addrPortText({*ip, req.udpPort});
    }
    RegisterOutcome out;
    std::string reply;
    if (refusal.empty()) {
        // Registering, taking over the link and recording the netmap share one lock, so a sync
        // sees the node either before or after all three.
        std::lock_guard lock(srv_.mu_);
        try {
            out = srv_.store_->registerNode(
                {publicKey_, req.hostname, endpoint, req.authKey, contains(c.keys, req.authKey), now()});
            if (out.kind == RegisterOutcome::Kind::Registered) {
                std::vector<Record> all = srv_.store_->records();
                auto& linked = srv_.links_[publicKey_];
                // close() runs with mu_ held here, so it must not wait for the older session's
                // destructor, which needs the same lock.
                if (linked.link && linked.link != link_) linked.link->close();
                linked.link = link_;
                auto peers = srv_.netmapFor(all, publicKey_);
                // Remembering this message keeps the sync at the end from sending the node the
                // same netmap again.
                linked.netmap = wire::netmapPush(peers);
                reply = wire::registeredReply(req.id, {req.hostname, {out.address}, peers, {}});
            }
        } catch (const StoreError& e) {
            // Not the node's fault: no answer, so that it comes back later.
            srv_.log_.log("register " + name_ + ": the store failed: " + e.what() + "; session dropped");
            return false;
        }
        if (out.kind == RegisterOutcome::Kind::NeedsLogin) {
            srv_.log_.log("register " + name_ + ": unknown node without a join key, sent the login URL");
            return send(wire::loginPush(srv_.loginUrl_));
        }
        if (out.kind == RegisterOutcome::Kind::Refused) refusal = out.refusal;
    }
    if (!refusal.empty()) {
        srv_.log_.log("register " + name_ + ": refused: " + refusal);
        send(wire::errorReply(req.id, refusal));
        return false;
    }
    registered_ = true;
    if (out.byJoinKey && c.loginWithKey) send(wire::loginPush(srv_.loginUrl_));
    srv_.log_.log("register " + name_ + ": ok, " + out.address + (out.byJoinKey ? " (join key)" : " (known node)") +
                  (endpoint.empty() ? "" : ", endpoint " + endpoint));
    // When the reply cannot go out, false ends the session, and the destructor then takes its link
    // out of the map.
    if (!send(reply)) return false;
    srv_.sync();
    return true;
}

void Connection::status(const wire::Request& req) {
    const Config& c = srv_.cfg_;
    // Failed queries count too. With statusFailures = 2, queries 0 and 1 get the error, and query
    // 2 is the first real answer, with its counters taken from index 2.
    int k = statusQueries_++;
    if (k < c.statusFailures) {
        send(wire::errorReply(req.id, c.statusError));
        return;
    }
    Status s;
    s.backendState = c.backend;
    if (c.selfEntry) s.self = SelfStatus{{}, {}, c.region};
    for (const auto& p : c.peers)
        s.peers.push_back(PeerStatus{p.key, p.addresses, p.curAddr, p.region, p.peerRelay, p.online, p.active,
                                     counterAt(p.rx, k), counterAt(p.tx, k), {}});
    {
        // The other registered nodes (online while connected) and this
        // node's devices: their paths and counters are the asking node's
        // to tell.
        std::lock_guard lock(srv_.mu_);
        try {
            // The node's report is stored before the records are read. If either call throws, the
            // half-built status is dropped and an error goes out instead.
            srv_.store_->recordSeen(publicKey_, req.seen, now());
            std::vector<Record> all = srv_.store_->records();
            const Record* self = registeredNode(all, publicKey_);
            for (const Record& r : all) {
                if (r.revoked || r.publicKey == publicKey_) continue;
                // A device is shown to the node it connects through and to no other.
                bool mine = r.kind == Kind::Device && self && r.via == self->id;
                if (r.kind == Kind::Node || mine)
                    s.peers.push_back(PeerStatus{r.publicKey, {r.address}, "", "", "",
                                                 r.kind == Kind::Node && srv_.links_.count(r.publicKey) > 0, false, 0,
                                                 0, {}});
            }
        } catch (const StoreError& e) {
            srv_.log_.log(std::string("store: ") + e.what());
            send(wire::errorReply(req.id, "the coordination server cannot read its store"));
            return;
        }
    }
    send(wire::statusReply(req.id, s));
}

void Connection::whois(const wire::Request& req) {
    const Config& c = srv_.cfg_;
    sleepMs(c.whoisDelayMs);
    std::string ip;
    // Addresses are compared as text, so the request is parsed and printed again to get one
    // spelling. It stays empty when the request does not parse, and then nothing matches.
    if (auto ap = meshnet::parseAddrPort(req.addr)) ip = meshnet::ipText(meshnet::unmap(ap->ip));
    std::optional<Identity> who;
    // There is no break, so the later of two configured peers with the same address wins. The
    // store is asked only when none matched.
    for (const auto& p : c.peers)
        if (!ip.empty() && contains(p.addresses, ip)) who = Identity{p.name, p.key, p.tags, p.user};
    if (!who && !ip.empty()) {
        std::lock_guard lock(srv_.mu_);
        try {
            for (const Record& r : srv_.store_->records())
                if (!r.revoked && r.address == ip)
                    who = r.kind == Kind::Device ? Identity{r.name, r.publicKey, r.tags, r.owner}
                                                 : Identity{r.name, r.publicKey, {}, c.nodeUser};
        } catch (const StoreError& e) {
            // `who` stays empty, so the asker gets the same answer as for an unknown address.
            srv_.log_.log(std::string("store: ") + e.what());
        }
    }
    if (who)
        send(wire::whoisReply(req.id, *who));
    else
        send(wire::errorReply(req.id, "no peer has the address " + req.addr));
}

}  // namespace meshctl
