#include "standin_node.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "addr.h"
#include "control_wire.h"
#include "line_reader.h"
#include "node_key.h"
#include "rpc/sha256.h"
#include "socket.h"

namespace meshnode {

namespace {

using namespace std::chrono_literals;

constexpr auto kDialTimeout = 5s;
constexpr auto kSendTimeout = 5s;
constexpr auto kFirstRetry = 250ms;
constexpr auto kLongestRetry = 5s;
// Distinct remote addresses whose bytes are counted; more are not counted.
constexpr size_t kMaxCountedAddresses = 4096;

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

struct ByteCounts {
    std::atomic<int64_t> rx{0}, tx{0};
};

class WatchQueue : public NotificationWatch {
public:
    void push(Notification n) {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(n));
        cv_.notify_all();
    }
    void end() {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }
    std::optional<Notification> next() override {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || ended_; });
        if (queue_.empty()) return std::nullopt;
        Notification n = std::move(queue_.front());
        queue_.pop_front();
        return n;
    }

private:
    std::mutex mu_;  // guards queue_ and ended_
    std::condition_variable cv_;
    std::deque<Notification> queue_;
    bool ended_ = false;
};

// One request waiting for its reply.
struct Pending {
    bool done = false;
    wire::Incoming reply;
};

// What the node, its local clients and its listeners share. The session
// thread owns the connection to the coordination server; other threads
// send requests on it and wait for their replies by id.
class Core {
public:
    explicit Core(Config c) : cfg(std::move(c)) {}

    Config cfg;
    std::string controlHostPort;
    std::string controlUrl;
    std::string publicKey;

    std::mutex mu;  // guards everything below, except where noted
    std::condition_variable cv;
    std::string state = "stopped";
    std::string loginUrl;
    std::string failure;  // the coordination server refused the registration
    std::optional<wire::Registered> registered;
    bool stopping = false;
    bool finished = false;  // run() has returned
    std::shared_ptr<meshnet::SocketStream> session;
    uint64_t nextId = 1;
    std::map<uint64_t, Pending*> pending;
    std::vector<std::weak_ptr<WatchQueue>> watchers;
    std::map<std::string, std::shared_ptr<ByteCounts>> counted;  // by remote IP

    std::mutex sendMu;  // one request line at a time on `session`

    void userLog(std::string_view s) const {
        if (cfg.userLog) cfg.userLog(s);
    }
    void nodeLog(std::string_view s) const {
        if (cfg.nodeLog) cfg.nodeLog(s);
    }

    // Call with mu held.
    void notify(Notification n) {
        for (auto it = watchers.begin(); it != watchers.end();) {
            if (auto w = it->lock()) {
                w->push(n);
                ++it;
            } else {
                it = watchers.erase(it);
            }
        }
    }
    void setState(const std::string& s) {
        if (state == s) return;
        state = s;
        notify(Notification{s, loginUrl});
        cv.notify_all();
    }

    void run();
    bool runSession(meshnet::SocketStream& stream, bool& everRegistered);
    Result<wire::Incoming> request(const std::function<std::string(uint64_t)>& make, Clock::time_point deadline);
    std::shared_ptr<ByteCounts> countsFor(const std::string& remoteAddress);
};

void Core::run() {
    auto retry = std::chrono::milliseconds(kFirstRetry);
    std::string lastDialError;
    bool everRegistered = false;
    for (;;) {
        {
            std::lock_guard lock(mu);
            if (stopping || !failure.empty()) break;
            if (state != "needs_login") setState("starting");
        }
        std::string err;
        std::shared_ptr<meshnet::SocketStream> stream = meshnet::dialTcp(controlHostPort, kDialTimeout, err);
        if (!stream) {
            if (err != lastDialError) userLog("coordination server " + controlUrl + ": " + err + " (retrying)");
            lastDialError = err;
            std::unique_lock lock(mu);
            cv.wait_for(lock, retry, [&] { return stopping; });
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
            continue;
        }
        lastDialError.clear();
        retry = kFirstRetry;
        timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kSendTimeout).count(), 0};
        setsockopt(stream->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        {
            std::lock_guard lock(mu);
            if (stopping) break;
            session = stream;
        }
        nodeLog("control: connected to " + controlUrl);
        bool refused = !runSession(*stream, everRegistered);
        stream->close();
        std::lock_guard lock(mu);
        session.reset();
        for (auto& [id, p] : pending) {
            p->done = true;
            p->reply.ok = false;
            p->reply.error = "the coordination session closed";
        }
        cv.notify_all();
        if (refused || stopping) break;
        nodeLog("control: session closed, reconnecting");
    }
    std::lock_guard lock(mu);
    setState("stopped");
    finished = true;
    cv.notify_all();
}

// Registers and then serves the session until it ends. False when the
// coordination server refused the registration (no point in retrying).
bool Core::runSession(meshnet::SocketStream& stream, bool& everRegistered) {
    uint64_t registerId;
    std::string line;
    {
        std::lock_guard lock(mu);
        registerId = nextId++;
        // The join key is offered until one registration has succeeded.
        line = wire::registerRequest(registerId, publicKey, cfg.hostname, everRegistered ? "" : cfg.authKey);
    }
    bool sent;
    {
        std::lock_guard send(sendMu);
        sent = stream.writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    rpc::secureZero(line.data(), line.size());
    if (!sent) return true;
    meshnet::LineReader reader(stream.fd());
    for (;;) {
        auto r = reader.next(line);
        if (r == meshnet::LineReader::Result::TooLong) nodeLog("control: a message longer than 1 MiB; reconnecting");
        if (r != meshnet::LineReader::Result::Line) return true;
        auto in = wire::decodeIncoming(line);
        if (!in) {
            nodeLog("control: a line that is not a JSON object; ignored");
            continue;
        }
        std::lock_guard lock(mu);
        if (in->kind == wire::Incoming::Kind::Login) {
            if (in->url.empty()) continue;
            loginUrl = in->url;
            userLog("the node needs a login: visit " + loginUrl);
            state = "needs_login";
            notify(Notification{state, loginUrl});
        } else if (in->kind == wire::Incoming::Kind::Reply && in->id == registerId) {
            if (!in->ok) {
                failure = in->error;
                nodeLog("control: registration refused: " + failure);
                cv.notify_all();
                return false;
            }
            registered = wire::registeredFrom(in->body);
            everRegistered = true;
            rpc::secureZero(cfg.authKey.data(), cfg.authKey.size());
            cfg.authKey.clear();
            loginUrl.clear();
            std::string addrs;
            for (const auto& a : registered->addresses) addrs += " " + a;
            nodeLog("control: registered as " + registered->hostname + ", addresses" + addrs);
            setState("running");
        } else if (in->kind == wire::Incoming::Kind::Reply) {
            if (auto it = pending.find(in->id); it != pending.end()) {
                it->second->done = true;
                it->second->reply = std::move(*in);
                cv.notify_all();
            }
        }
    }
}

Result<wire::Incoming> Core::request(const std::function<std::string(uint64_t)>& make, Clock::time_point deadline) {
    Pending p;
    uint64_t id;
    std::shared_ptr<meshnet::SocketStream> s;
    {
        std::lock_guard lock(mu);
        if (!session || !registered) return Result<wire::Incoming>::fail("not connected to the coordination server");
        s = session;
        id = nextId++;
        pending[id] = &p;
    }
    std::string line = make(id);
    bool sent;
    {
        std::lock_guard send(sendMu);
        sent = s->writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    std::unique_lock lock(mu);
    if (sent) cv.wait_until(lock, deadline, [&] { return p.done; });
    pending.erase(id);
    if (!sent) return Result<wire::Incoming>::fail("coordination session: write failed");
    if (!p.done) return Result<wire::Incoming>::fail("deadline exceeded waiting for the coordination server");
    if (!p.reply.ok) return Result<wire::Incoming>::fail(p.reply.error);
    return Result<wire::Incoming>::ok(std::move(p.reply));
}

std::shared_ptr<ByteCounts> Core::countsFor(const std::string& remoteAddress) {
    auto ap = meshnet::parseAddrPort(remoteAddress);
    if (!ap) return nullptr;
    std::string ip = meshnet::ipText(meshnet::unmap(ap->ip));
    std::lock_guard lock(mu);
    auto it = counted.find(ip);
    if (it != counted.end()) return it->second;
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
        if (n > 0 && counts_) counts_->rx.fetch_add(n, std::memory_order_relaxed);
        return n;
    }
    bool writeAll(const uint8_t* data, size_t len) override {
        bool ok = SocketStream::writeAll(data, len);
        if (ok && counts_) counts_->tx.fetch_add(int64_t(len), std::memory_order_relaxed);
        return ok;
    }

private:
    std::shared_ptr<ByteCounts> counts_;
};

class StandinListener : public Listener {
public:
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
        polls.push_back(pollfd{wakeRead_, POLLIN, 0});
        for (;;) {
            for (auto& p : polls) p.revents = 0;
            if (::poll(polls.data(), polls.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return R::fail("tcp " + address_ + ": " + meshnet::errnoText(errno));
            }
            if (polls.back().revents) return R::fail("tcp " + address_ + ": use of closed listener");
            for (size_t i = 0; i + 1 < polls.size(); ++i) {
                if (!polls[i].revents) continue;
                int c = meshnet::acceptStream(polls[i].fd);
                if (c < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
                    return R::fail("tcp " + address_ + ": " + meshnet::errnoText(errno));
                }
                auto counts = core_->countsFor(meshnet::socketAddress(c, true));
                return R::ok(std::make_unique<CountedStream>(c, std::move(counts)));
            }
        }
    }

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
        auto reply = core_->request([](uint64_t id) { return wire::statusRequest(id); }, deadline);
        if (!reply) return Result<Status>::fail(reply.error);
        Status s = wire::statusFrom(reply.value->body);
        std::lock_guard lock(core_->mu);
        if (s.backendState.empty()) s.backendState = core_->state;
        if (s.self && core_->registered) {
            s.self->hostname = core_->registered->hostname;
            s.self->addresses = core_->registered->addresses;
        }
        for (PeerStatus& p : s.peers) {
            for (const std::string& a : p.addresses) {
                auto it = core_->counted.find(a);
                if (it == core_->counted.end()) continue;
                p.rxBytes = saturatingAdd(p.rxBytes, it->second->rx.load(std::memory_order_relaxed));
                p.txBytes = saturatingAdd(p.txBytes, it->second->tx.load(std::memory_order_relaxed));
            }
        }
        return Result<Status>::ok(std::move(s));
    }

    Result<Identity> whoIs(const std::string& addressPort, Clock::time_point deadline) override {
        auto reply = core_->request([&](uint64_t id) { return wire::whoisRequest(id, addressPort); }, deadline);
        if (!reply) return Result<Identity>::fail(reply.error);
        Identity who = wire::identityFrom(reply.value->body);
        who.nodeKey = shortKey(who.nodeKey);
        return Result<Identity>::ok(std::move(who));
    }

    std::unique_ptr<NotificationWatch> watch(bool initialState) override {
        auto q = std::make_shared<WatchQueue>();
        std::lock_guard lock(core_->mu);
        if (core_->stopping) {
            q->end();
        } else {
            core_->watchers.push_back(q);
            if (initialState) q->push(Notification{core_->state, core_->loginUrl});
        }
        // The caller owns the watch; the node keeps only a weak reference.
        struct Handle : NotificationWatch {
            std::shared_ptr<WatchQueue> q;
            std::optional<Notification> next() override { return q->next(); }
        };
        auto h = std::make_unique<Handle>();
        h->q = std::move(q);
        return h;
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
        std::string url = core_->cfg.controlUrl.empty() ? kDefaultControlUrl : core_->cfg.controlUrl;
        constexpr std::string_view kScheme = "tcp://";
        meshnet::HostPort hp;
        if (url.compare(0, kScheme.size(), kScheme) != 0 || meshnet::splitHostPort(url.substr(kScheme.size()), hp) ||
            hp.port.empty())
            return "control URL " + meshnet::quote(url) + ": this node speaks only tcp://HOST:PORT";
        core_->controlUrl = url;
        core_->controlHostPort = url.substr(kScheme.size());
        auto key = loadOrCreateNodeKey(core_->cfg.stateDir, core_->cfg.userLog);
        if (!key) return key.error;
        core_->publicKey = key.value->publicText();
        core_->nodeLog("stand-in node " + shortKey(core_->publicKey) + " starting, coordination server " + url);
        // Detached, and waited for by close(): a process that ends while the
        // session thread has already stopped leaves nothing unjoined.
        try {
            std::thread([core = core_] { core->run(); }).detach();
        } catch (const std::system_error& e) {
            return std::string("no thread for the coordination session: ") + e.what();
        }
        started_ = true;
        return "";
    }

    Result<std::shared_ptr<LocalClient>> localClient() override {
        using R = Result<std::shared_ptr<LocalClient>>;
        if (!started_) return R::fail("the node has not started");
        return R::ok(std::make_shared<StandinClient>(core_));
    }

    UpResult up(Clock::time_point deadline) override {
        UpResult r;
        std::unique_lock lock(core_->mu);
        bool settled = core_->cv.wait_until(lock, deadline, [&] {
            return core_->registered || !core_->failure.empty() || core_->stopping;
        });
        if (core_->registered) {
            Status s;
            s.backendState = core_->state;
            s.self = SelfStatus{core_->registered->hostname, core_->registered->addresses, {}};
            r.status = std::move(s);
        } else if (!core_->failure.empty()) {
            r.error = core_->failure;
        } else if (!settled) {
            r.error = "the node did not come up in time (state " + core_->state + ")";
            r.deadlinePassed = true;
        } else {
            r.error = "the node was closed";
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
        std::vector<meshnet::Ip> mine;
        {
            std::lock_guard lock(core_->mu);
            if (!core_->registered) return R::fail("the node is not up");
            for (const auto& a : core_->registered->addresses)
                if (auto ip = meshnet::parseIp(a)) mine.push_back(*ip);
        }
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

    void close() override {
        std::shared_ptr<meshnet::SocketStream> s;
        {
            std::lock_guard lock(core_->mu);
            core_->stopping = true;
            s = core_->session;
            for (auto& w : core_->watchers)
                if (auto q = w.lock()) q->end();
            core_->watchers.clear();
            core_->cv.notify_all();
        }
        if (s) s->close();
        std::unique_lock lock(core_->mu);
        if (started_) core_->cv.wait(lock, [&] { return core_->finished; });
    }

private:
    std::shared_ptr<Core> core_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<Node> makeStandinNode(Config config) { return std::make_unique<StandinNode>(std::move(config)); }

}  // namespace meshnode
