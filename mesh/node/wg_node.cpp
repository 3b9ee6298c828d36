#include "wg_node.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "addr.h"
#include "control_session.h"
#include "device.h"
#include "ip_stack.h"
#include "node_key.h"
#include "socket.h"
#include "udp.h"
#include "udp_port.h"

namespace meshnode {

namespace {

using namespace std::chrono_literals;

// The worker's longest sleep: the protocol's timers are seconds apart, so
// a quarter of a second is precise enough without waking more often.
constexpr auto kLongestSleep = 250ms;
// Datagrams read in one go before the timers get a look in, in chunks of
// kReceiveChunk: what the stack answers to one chunk leaves together at its
// end.
constexpr size_t kReceiveBatch = 256;
constexpr size_t kReceiveChunk = 64;

class Core;
// The datagrams the worker thread sends while it handles a chunk
// (acknowledgements, mostly), gathered to leave in one go; other threads
// send theirs at once.
struct Gathering {
    const Core* core = nullptr;
    meshnet::UdpSocket::Batch* batch = nullptr;
};
thread_local Gathering gathering;

std::vector<wg::PeerConfig> peerConfigs(const std::vector<wire::NetPeer>& peers) {
    std::vector<wg::PeerConfig> out;
    for (const wire::NetPeer& p : peers) {
        auto key = parsePublicText(p.key);
        if (!key) continue;
        wg::PeerConfig c;
        c.publicKey = *key;
        for (const std::string& a : p.addresses)
            if (auto ip = meshnet::parseIp(a)) c.allowedIps.push_back(wg::Prefix::host(meshnet::unmap(*ip)));
        if (c.allowedIps.empty()) continue;
        if (auto ep = meshnet::parseAddrPort(p.endpoint)) c.endpoint = *ep;
        out.push_back(std::move(c));
    }
    return out;
}

// The first few peers' short keys, for the node's log.
std::string peerList(const std::vector<wg::PeerConfig>& peers) {
    constexpr size_t kNamed = 8;
    std::string out;
    for (size_t i = 0; i < peers.size() && i < kNamed; ++i)
        out += (i ? ", " : ": ") + shortKey(publicText(peers[i].publicKey));
    if (peers.size() > kNamed) out += ", …";
    return out;
}

// What the node, its clients, listeners and threads share.
class Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(Config c) : cfg(std::move(c)) {}

    Config cfg;
    std::shared_ptr<ControlSession> session;  // from start() on
    std::unique_ptr<wg::Device> device;
    meshnet::UdpSocket udp;
    int wake[2] = {-1, -1};

    std::mutex mu;  // guards iface, running and finished
    std::condition_variable cv;
    std::shared_ptr<ipstack::Interface> iface;
    bool running = false;   // the worker thread started
    bool finished = false;  // and has returned
    // Read by the worker for every packet; set once, under mu, before the
    // first peer can send one, and kept until the node goes.
    std::atomic<ipstack::Interface*> deliverTo{nullptr};

    ~Core() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    std::string start(const NodeKey& key);
    void run();
    void logHandshakes(std::map<wg::Key, wg::WallTime>& seen);
    void logRefusals(uint64_t& refusedBefore);
    void takePeers(const std::vector<wire::NetPeer>& peers);
    std::string bringUpInterface(const std::vector<std::string>& addresses);
};

std::string Core::start(const NodeKey& key) {
    if (std::string e = openKeptUdpPort(cfg.stateDir, udp, cfg.userLog); !e.empty()) return e;
    if (::pipe(wake) != 0) return "pipe: " + meshnet::errnoText(errno);
    device = std::make_unique<wg::Device>(
        key.privateKey,
        [this](const meshnet::AddrPort& to, wg::Bytes d) {
            if (gathering.core == this)
                gathering.batch->add(to, d);
            else
                udp.sendTo(to, d);
        },
        [this](wg::Bytes packet) {
            if (ipstack::Interface* i = deliverTo.load(std::memory_order_acquire)) i->input(packet);
        });
    ControlSession::Hooks hooks;
    hooks.udpPort = udp.port();
    hooks.onNetmap = [this](const std::vector<wire::NetPeer>& peers) { takePeers(peers); };
    session = std::make_shared<ControlSession>(cfg, std::move(hooks));
    session->nodeLog("wireguard node " + shortKey(key.publicText()) + " on udp port " + std::to_string(udp.port()));
    // Detached, and waited for by close(), like the coordination session.
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error& e) {
        return std::string("no thread for the data plane: ") + e.what();
    }
    {
        std::lock_guard lock(mu);
        running = true;
    }
    return session->start(key);
}

// The peers of each netmap replace the last ones; the log names them, and
// those that came and went, so a revocation shows where it took effect.
void Core::takePeers(const std::vector<wire::NetPeer>& peers) {
    std::vector<wg::PeerConfig> configs = peerConfigs(peers);
    session->nodeLog("wireguard: " + std::to_string(configs.size()) + " peers from the coordination server" +
                     peerList(configs));
    std::set<wg::Key> before;
    for (const wg::PeerStats& s : device->stats(wg::Clock::now())) before.insert(s.publicKey);
    device->setPeers(configs, wg::Clock::now());
    for (const wg::PeerConfig& c : configs)
        if (!before.erase(c.publicKey)) session->nodeLog("wireguard: peer " + shortKey(publicText(c.publicKey)) + " added");
    for (const wg::Key& k : before) session->nodeLog("wireguard: peer " + shortKey(publicText(k)) + " removed");
}

// Reads datagrams and runs the timers until the node closes.
void Core::run() {
    std::vector<meshnet::UdpSocket::Slot> slots(kReceiveChunk);
    meshnet::UdpSocket::Batch out;
    std::map<wg::Key, wg::WallTime> seen;
    uint64_t refused = 0;
    wg::Time nextTick = wg::Clock::now(), nextLog = nextTick;
    for (;;) {
        wg::Time now = wg::Clock::now();
        if (now >= nextTick) nextTick = std::min(device->tick(now), now + kLongestSleep);
        if (now >= nextLog) {
            logHandshakes(seen);
            logRefusals(refused);
            nextLog = now + 1s;
        }
        pollfd fds[2] = {{udp.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count();
        int n = ::poll(fds, 2, int(std::max<int64_t>(wait, 0)) + 1);
        if (n < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (n > 0 && fds[0].revents) {
            for (size_t done = 0; done < kReceiveBatch;) {
                size_t got = udp.receiveMany(slots);
                if (got == 0) break;
                done += got;
                gathering = {this, &out};
                wg::Time at = wg::Clock::now();
                for (size_t i = 0; i < got; ++i)
                    device->receive({slots[i].bytes, slots[i].length}, slots[i].from, at);
                if (ipstack::Interface* i = deliverTo.load(std::memory_order_acquire)) i->flush();
                gathering = {};
                udp.send(out);
            }
        }
    }
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
}

void Core::logHandshakes(std::map<wg::Key, wg::WallTime>& seen) {
    for (const wg::PeerStats& s : device->stats(wg::Clock::now())) {
        if (!s.lastHandshake) continue;
        auto& last = seen[s.publicKey];
        if (last == *s.lastHandshake) continue;
        last = *s.lastHandshake;
        session->nodeLog("wireguard: handshake with " + shortKey(publicText(s.publicKey)) +
                         (s.endpoint ? " at " + meshnet::addrPortText(*s.endpoint) : ""));
    }
}

// Handshakes from keys that are no peer's (a revoked device, say), summed
// per second so that a device that keeps trying writes one line a second.
void Core::logRefusals(uint64_t& refusedBefore) {
    uint64_t refused = device->counters().unknownKeyInitiations;
    if (refused == refusedBefore) return;
    session->nodeLog("wireguard: " + std::to_string(refused - refusedBefore) +
                     " handshake(s) refused: the sender's key is no peer's");
    refusedBefore = refused;
}

std::string Core::bringUpInterface(const std::vector<std::string>& addresses) {
    std::lock_guard lock(mu);
    if (iface) return "";
    std::optional<meshnet::Ip> mine;
    for (const std::string& a : addresses)
        if (auto ip = meshnet::parseIp(a); ip && meshnet::unmap(*ip).family == 4) {
            mine = meshnet::unmap(*ip);
            break;
        }
    if (!mine) return "the coordination server gave no IPv4 mesh address";
    auto created = ipstack::Interface::create(*mine, kTunnelMtu, [this](std::span<const uint8_t> packet) {
        device->send({packet.data(), packet.size()}, wg::Clock::now());
    });
    if (!created) return "mesh address " + meshnet::ipText(*mine) + ": " + created.error;
    iface = *created.value;
    deliverTo.store(iface.get(), std::memory_order_release);
    session->nodeLog("wireguard: mesh address " + meshnet::ipText(*mine) + " up in the userspace stack");
    return "";
}

class WgClient : public LocalClient {
public:
    explicit WgClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // The coordination server's view, with what the data plane knows for
    // the peers it has: real byte counters, the endpoint of a live session
    // as the direct address, and the last handshake.
    Result<Status> status(Clock::time_point deadline) override {
        std::map<std::string, wg::PeerStats> mine;
        std::vector<wire::PeerSeen> seen;
        for (wg::PeerStats& s : core_->device->stats(wg::Clock::now())) {
            std::string key = publicText(s.publicKey);
            if (s.lastHandshake)
                seen.push_back({key, std::chrono::duration_cast<std::chrono::seconds>(
                                         s.lastHandshake->time_since_epoch()).count()});
            mine[key] = std::move(s);
        }
        auto status = fetchStatus(*core_->session, deadline, seen);
        if (!status) return status;
        for (PeerStatus& p : status.value->peers) {
            auto it = mine.find(p.key);
            if (it == mine.end()) continue;
            const wg::PeerStats& s = it->second;
            p.rxBytes = s.rxBytes;
            p.txBytes = s.txBytes;
            p.currentAddress = s.sessionValid && s.endpoint ? meshnet::addrPortText(*s.endpoint) : "";
            p.active = s.sessionValid;
            // A device that dials in has no session with the server: a live
            // tunnel is what says it is online.
            p.online = p.online || s.sessionValid;
            p.lastHandshake = s.lastHandshake;
        }
        return status;
    }

    Result<Identity> whoIs(const std::string& addressPort, Clock::time_point deadline) override {
        return lookUpIdentity(*core_->session, addressPort, deadline);
    }

    std::unique_ptr<NotificationWatch> watch(bool initialState) override {
        return core_->session->watch(initialState);
    }

private:
    std::shared_ptr<Core> core_;
};

class WgNode : public Node {
public:
    explicit WgNode(Config config) : core_(std::make_shared<Core>(std::move(config))) {}
    ~WgNode() override { close(); }

    std::string start() override {
        if (started_) return "the node has already started";
        auto key = loadOrCreateNodeKey(core_->cfg.stateDir, core_->cfg.userLog);
        if (!key) return key.error;
        started_ = true;
        return core_->start(*key.value);
    }

    Result<std::shared_ptr<LocalClient>> localClient() override {
        using R = Result<std::shared_ptr<LocalClient>>;
        if (!started_) return R::fail("the node has not started");
        return R::ok(std::make_shared<WgClient>(core_));
    }

    UpResult up(Clock::time_point deadline) override {
        UpResult r = core_->session->up(deadline);
        if (!r.status) return r;
        if (std::string e = core_->bringUpInterface(r.status->self->addresses); !e.empty()) {
            r.status.reset();
            r.error = e;
        }
        return r;
    }

    Result<std::unique_ptr<Listener>> listen(const std::string& network, const std::string& address) override {
        using R = Result<std::unique_ptr<Listener>>;
        if (network != "tcp") return R::fail("network " + network + ": only tcp is offered");
        meshnet::HostPort hp;
        if (auto e = meshnet::splitHostPort(address, hp)) return R::fail(*e);
        auto port = meshnet::parsePort(hp.port);
        if (!port) return R::fail("invalid port " + meshnet::quote(hp.port));
        auto iface = interface();
        if (!iface) return R::fail("the node is not up");
        if (!hp.host.empty()) {
            auto ip = meshnet::parseIp(hp.host);
            auto reg = core_->session->registered();
            bool mine = false;
            for (const std::string& a : reg ? reg->addresses : std::vector<std::string>{})
                if (ip && meshnet::parseIp(a) && meshnet::unmap(*meshnet::parseIp(a)) == meshnet::unmap(*ip)) mine = true;
            if (!mine) return R::fail(hp.host + " is not an address of this node");
        }
        return iface->listen(*port);
    }

    Result<std::unique_ptr<meshnet::Stream>> dial(const std::string& network, const std::string& address,
                                                  Clock::time_point deadline) override {
        using R = Result<std::unique_ptr<meshnet::Stream>>;
        if (network != "tcp") return R::fail("network " + network + ": only tcp is offered");
        auto to = meshnet::parseAddrPort(address);
        if (!to) return R::fail("dial tcp " + address + ": not IP:PORT");
        auto iface = interface();
        if (!iface) return R::fail("the node is not up");
        return iface->dial({meshnet::unmap(to->ip), to->port}, deadline);
    }

    void close() override {
        if (!started_ || closed_) return;
        closed_ = true;
        if (core_->session) core_->session->close();
        if (core_->wake[1] >= 0) {
            char b = 1;
            [[maybe_unused]] auto n = ::write(core_->wake[1], &b, 1);
        }
        std::shared_ptr<ipstack::Interface> iface;
        {
            std::unique_lock lock(core_->mu);
            core_->cv.wait(lock, [&] { return !core_->running || core_->finished; });
            iface = core_->iface;
        }
        if (iface) iface->close();
    }

private:
    std::shared_ptr<ipstack::Interface> interface() {
        std::lock_guard lock(core_->mu);
        return core_->iface;
    }

    std::shared_ptr<Core> core_;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Node> makeWireGuardNode(Config config) { return std::make_unique<WgNode>(std::move(config)); }

}  // namespace meshnode
