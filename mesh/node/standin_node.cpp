/*
 * Offers a node whose listeners are ordinary loopback sockets and whose peers and identities come
 * from a coordination session. One Core, held by shared pointer, ties the node to the clients and
 * listeners it hands out, so these stay usable after the node object is gone. listen() binds the
 * addresses the session has registered. Each accepted connection is wrapped in a stream that adds
 * its bytes to a counter for the remote IP, and status() later adds those counters to the server's
 * figures. start() has to succeed before localClient(), and registration has to be complete before
 * listen().
 */
#include "standin_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "addr.h"
#include "control_session.h"
#include "control_wire.h"
#include "node_key.h"
#include "socket.h"

namespace meshnode {

namespace {

// Distinct remote addresses whose bytes are counted; more are not counted.
constexpr size_t kMaxCountedAddresses = 4096;

// Adds without wrapping. A sum can only overflow when both operands have the same sign, so the
// sign of b tells which end was passed: INT64_MAX - 5 plus 10 gives INT64_MAX.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

// Atomic because streams add to these on their own threads while status() reads them; Core::mu
// guards the map, not the numbers.
struct ByteCounts {
    std::atomic<int64_t> rx{0}, tx{0};
};

// What the node, its local clients and its listeners share: the
// coordination session and the bytes moved per remote address.
class Core {
public:
    // The session exists from construction, so its config can be read before start() and close()
    // works on a node that never started. The hooks are empty: this node has no data plane to
    // feed.
    explicit Core(Config c) : session(std::make_shared<ControlSession>(std::move(c), ControlSession::Hooks{})) {}

    std::shared_ptr<ControlSession> session;

    std::mutex mu;  // guards counted
    std::map<std::string, std::shared_ptr<ByteCounts>> counted;  // by remote IP

    std::shared_ptr<ByteCounts> countsFor(const std::string& remoteAddress);
};

std::shared_ptr<ByteCounts> Core::countsFor(const std::string& remoteAddress) {
    auto ap = meshnet::parseAddrPort(remoteAddress);
    if (!ap) return nullptr;
    std::string ip = meshnet::ipText(meshnet::unmap(ap->ip));
    std::lock_guard lock(mu);
    auto it = counted.find(ip);
    if (it != counted.end()) return it->second;
    // Tested after the lookup, so addresses already in the map keep counting when it is full.
    // Entries are not removed, which keeps a peer's total across its connections.
    if (counted.size() >= kMaxCountedAddresses) return nullptr;
    return counted[ip] = std::make_shared<ByteCounts>();
}

// ---- connections and listeners -----------------------------------------------

// A connection accepted inside the "mesh": a loopback socket whose bytes
// count as traffic with the peer at its remote address.
class CountedStream : public meshnet::SocketStream {
public:
    CountedStream(int fd, std::shared_ptr<ByteCounts> counts) : SocketStream(fd), counts_(std::move(counts)) {}
    long read(uint8_t* buf, size_t len) override {
        long n = SocketStream::read(buf, len);
        // Zero or negative results add nothing. Relaxed order is enough because the totals do not
        // publish other data.
        if (n > 0 && counts_) counts_->rx.fetch_add(n, std::memory_order_relaxed);
        return n;
    }
    bool writeAll(const uint8_t* data, size_t len) override {
        bool ok = SocketStream::writeAll(data, len);
        // Counted only when the whole buffer was written; a write that fails part way adds
        // nothing.
        if (ok && counts_) counts_->tx.fetch_add(int64_t(len), std::memory_order_relaxed);
        return ok;
    }

private:
    std::shared_ptr<ByteCounts> counts_;
};

class StandinListener : public Listener {
public:
    // Takes ownership of the listening sockets and both pipe ends, which stay open until the
    // destructor. No accept() may still be running by then, since it polls these descriptors.
    StandinListener(std::shared_ptr<Core> core, std::vector<int> fds, std::string address, int wakeRead, int wakeWrite)
        : core_(std::move(core)), fds_(std::move(fds)), address_(std::move(address)), wakeRead_(wakeRead),
          wakeWrite_(wakeWrite) {}
    ~StandinListener() override {
        for (int fd : fds_) ::close(fd);
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }

    Result<std::unique_ptr<meshnet::Stream>> accept() override {
        using R = Result<std::unique_ptr<meshnet::Stream>>;
        std::vector<pollfd> polls;
        for (int fd : fds_) polls.push_back(pollfd{fd, POLLIN, 0});
        // The wake pipe goes last: the code below relies on polls.back() being it and on the loop
        // over sockets stopping one short.
        polls.push_back(pollfd{wakeRead_, POLLIN, 0});
        for (;;) {
            for (auto& p : polls) p.revents = 0;
            if (::poll(polls.data(), polls.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return R::fail("tcp " + address_ + ": " + meshnet::errnoText(errno));
            }
            // Looked at before the sockets, so closing wins over connections that are already
            // waiting. The byte is not read, so the pipe stays readable and later calls to
            // accept() fail as well.
            if (polls.back().revents) return R::fail("tcp " + address_ + ": use of closed listener");
            for (size_t i = 0; i + 1 < polls.size(); ++i) {
                if (!polls[i].revents) continue;
                int c = meshnet::acceptStream(polls[i].fd);
                if (c < 0) {
                    // The connection can vanish between poll() and accept; the sockets are
                    // non-blocking, so that shows up here and the next one is tried instead of
                    // hanging where close() could not wake it.
                    if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                    return R::fail("tcp " + address_ + ": " + meshnet::errnoText(errno));
                }
                auto counts = core_->countsFor(meshnet::socketAddress(c, true));
                return R::ok(std::make_unique<CountedStream>(c, std::move(counts)));
            }
        }
    }

    // Only wakes accept(). Closing the descriptors here would let another thread poll a number the
    // system has already reused.
    void close() override {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
    }

private:
    std::shared_ptr<Core> core_;
    std::vector<int> fds_;
    std::string address_;
    int wakeRead_, wakeWrite_;
};

// ---- the local client ----------------------------------------------------------

class StandinClient : public LocalClient {
public:
    explicit StandinClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    Result<Status> status(Clock::time_point deadline) override {
        // Fetched before the lock is taken, so waiting on the server does not hold up an accept()
        // that needs mu in countsFor().
        auto status = fetchStatus(*core_->session, deadline);
        if (!status) return status;
        Status& s = *status.value;
        std::lock_guard lock(core_->mu);
        for (PeerStatus& p : s.peers) {
            for (const std::string& a : p.addresses) {
                // The match is on text, so the server's address has to be spelled as ipText()
                // spells it. A peer with several addresses gets the sum of them all.
                auto it = core_->counted.find(a);
                if (it == core_->counted.end()) continue;
                p.rxBytes = saturatingAdd(p.rxBytes, it->second->rx.load(std::memory_order_relaxed));
                p.txBytes = saturatingAdd(p.txBytes, it->second->tx.load(std::memory_order_relaxed));
            }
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

// ---- the node ------------------------------------------------------------------

class StandinNode : public Node {
public:
    explicit StandinNode(Config config) : core_(std::make_shared<Core>(std::move(config))) {}
    ~StandinNode() override { close(); }

    std::string start() override {
        if (started_) return "the node has already started";
        auto key = loadOrCreateNodeKey(core_->session->config().stateDir, core_->session->config().userLog);
        if (!key) return key.error;
        if (std::string e = core_->session->start(*key.value); !e.empty()) return e;
        std::string url = core_->session->config().controlUrl;
        core_->session->nodeLog("stand-in node " + shortKey(key.value->publicText()) + " starting, coordination server " +
                                (url.empty() ? kDefaultControlUrl : url));
        // Set last, so that a start that failed on the key or the session can be tried again.
        started_ = true;
        return "";
    }

    Result<std::shared_ptr<LocalClient>> localClient() override {
        using R = Result<std::shared_ptr<LocalClient>>;
        if (!started_) return R::fail("the node has not started");
        return R::ok(std::make_shared<StandinClient>(core_));
    }

    UpResult up(Clock::time_point deadline) override { return core_->session->up(deadline); }

    Result<std::unique_ptr<Listener>> listen(const std::string& network, const std::string& address) override {
        using R = Result<std::unique_ptr<Listener>>;
        if (network != "tcp") return R::fail("network " + network + ": only tcp is offered");
        meshnet::HostPort hp;
        if (auto e = meshnet::splitHostPort(address, hp)) return R::fail(*e);
        auto port = meshnet::parsePort(hp.port);
        if (!port) return R::fail("invalid port " + meshnet::quote(hp.port));
        std::vector<meshnet::Ip> mine;
        auto reg = core_->session->registered();
        // Without a registration there are no addresses to bind or to check the host against.
        if (!reg) return R::fail("the node is not up");
        for (const auto& a : reg->addresses)
            if (auto ip = meshnet::parseIp(a)) mine.push_back(*ip);
        std::vector<meshnet::Ip> bind;
        if (hp.host.empty()) {
            bind = mine;
        } else {
            auto ip = meshnet::parseIp(hp.host);
            if (!ip || std::find(mine.begin(), mine.end(), *ip) == mine.end())
                return R::fail(hp.host + " is not an address of this node");
            bind.push_back(*ip);
        }
        if (bind.empty()) return R::fail("the node has no address to listen on");
        std::vector<int> fds;
        // Every failure from here until the listener takes the descriptors has to run this, or
        // sockets already bound would keep their ports.
        auto closeAll = [&] {
            for (int fd : fds) ::close(fd);
        };
        for (const auto& ip : bind) {
            std::string err;
            meshnet::AddrPort at{ip, *port};
            int fd = meshnet::listenTcp(at, err);
            if (fd < 0) {
                closeAll();
                return R::fail(meshnet::addrPortText(at) + ": " + err);
            }
            // accept() depends on this: after poll() it must not block on a connection that has
            // gone.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds.push_back(fd);
        }
        int wake[2];
        if (::pipe(wake) != 0) {
            closeAll();
            return R::fail("pipe: " + meshnet::errnoText(errno));
        }
        fcntl(wake[0], F_SETFD, FD_CLOEXEC);
        fcntl(wake[1], F_SETFD, FD_CLOEXEC);
        return R::ok(std::make_unique<StandinListener>(core_, std::move(fds), address, wake[0], wake[1]));
    }

    // Ends the session only. Listeners handed out earlier have their own wake pipe and are closed
    // separately.
    void close() override { core_->session->close(); }

private:
    std::shared_ptr<Core> core_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<Node> makeStandinNode(Config config) { return std::make_unique<StandinNode>(std::move(config)); }

}  // namespace meshnode
