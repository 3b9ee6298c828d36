#include "control_session.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <deque>
#include <thread>

#include "addr.h"
#include "line_reader.h"
#include "node_key.h"
#include "rpc/sha256.h"

namespace meshnode {

namespace {

using namespace std::chrono_literals;

constexpr auto kDialTimeout = 5s;
constexpr auto kSendTimeout = 5s;
constexpr auto kFirstRetry = 250ms;
constexpr auto kLongestRetry = 5s;

}  // namespace

class ControlSession::WatchQueue : public NotificationWatch {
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

ControlSession::ControlSession(Config config, Hooks hooks) : cfg_(std::move(config)), hooks_(std::move(hooks)) {}

void ControlSession::userLog(std::string_view s) const {
    if (cfg_.userLog) cfg_.userLog(s);
}
void ControlSession::nodeLog(std::string_view s) const {
    if (cfg_.nodeLog) cfg_.nodeLog(s);
}

// Call with mu_ held.
void ControlSession::notify(Notification n) {
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if (auto w = it->lock()) {
            w->push(n);
            ++it;
        } else {
            it = watchers_.erase(it);
        }
    }
}

// Call with mu_ held.
void ControlSession::setState(const std::string& s) {
    if (state_ == s) return;
    state_ = s;
    notify(Notification{s, loginUrl_});
    cv_.notify_all();
}

std::string ControlSession::start(const std::string& publicKey) {
    std::string url = cfg_.controlUrl.empty() ? kDefaultControlUrl : cfg_.controlUrl;
    constexpr std::string_view kScheme = "tcp://";
    meshnet::HostPort hp;
    if (url.compare(0, kScheme.size(), kScheme) != 0 || meshnet::splitHostPort(url.substr(kScheme.size()), hp) ||
        hp.port.empty())
        return "control URL " + meshnet::quote(url) + ": this node speaks only tcp://HOST:PORT";
    controlUrl_ = url;
    controlHostPort_ = url.substr(kScheme.size());
    publicKey_ = publicKey;
    // Detached, and waited for by close(): a process that ends while the
    // session thread has already stopped leaves nothing unjoined.
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error& e) {
        return std::string("no thread for the coordination session: ") + e.what();
    }
    std::lock_guard lock(mu_);
    started_ = true;
    return "";
}

void ControlSession::run() {
    auto retry = std::chrono::milliseconds(kFirstRetry);
    std::string lastDialError;
    bool everRegistered = false;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_ || !failure_.empty()) break;
            if (state_ != "needs_login") setState("starting");
        }
        std::string err;
        std::shared_ptr<meshnet::SocketStream> stream = meshnet::dialTcp(controlHostPort_, kDialTimeout, err);
        if (!stream) {
            if (err != lastDialError) userLog("coordination server " + controlUrl_ + ": " + err + " (retrying)");
            lastDialError = err;
            std::unique_lock lock(mu_);
            cv_.wait_for(lock, retry, [&] { return stopping_; });
            retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
            continue;
        }
        lastDialError.clear();
        retry = kFirstRetry;
        timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kSendTimeout).count(), 0};
        setsockopt(stream->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        {
            std::lock_guard lock(mu_);
            if (stopping_) break;
            session_ = stream;
        }
        nodeLog("control: connected to " + controlUrl_);
        bool refused = !runSession(*stream, everRegistered);
        stream->close();
        std::lock_guard lock(mu_);
        session_.reset();
        for (auto& [id, p] : pending_) {
            p->done = true;
            p->reply.ok = false;
            p->reply.error = "the coordination session closed";
        }
        cv_.notify_all();
        if (refused || stopping_) break;
        nodeLog("control: session closed, reconnecting");
    }
    std::lock_guard lock(mu_);
    setState("stopped");
    finished_ = true;
    cv_.notify_all();
}

// Registers and then serves the session until it ends. False when the
// coordination server refused the registration (no point in retrying).
bool ControlSession::runSession(meshnet::SocketStream& stream, bool& everRegistered) {
    uint64_t registerId;
    std::string line;
    {
        std::lock_guard lock(mu_);
        registerId = nextId_++;
        // The join key is offered until one registration has succeeded.
        line = wire::registerRequest(registerId, publicKey_, cfg_.hostname, everRegistered ? "" : cfg_.authKey,
                                     hooks_.udpPort);
    }
    bool sent;
    {
        std::lock_guard send(sendMu_);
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
        std::optional<std::vector<wire::NetPeer>> netmap;
        {
            std::lock_guard lock(mu_);
            if (in->kind == wire::Incoming::Kind::Login) {
                if (in->url.empty()) continue;
                loginUrl_ = in->url;
                userLog("the node needs a login: visit " + loginUrl_);
                state_ = "needs_login";
                notify(Notification{state_, loginUrl_});
            } else if (in->kind == wire::Incoming::Kind::Netmap) {
                netmap = wire::netPeersFrom(in->body);
            } else if (in->kind == wire::Incoming::Kind::Reply && in->id == registerId) {
                if (!in->ok) {
                    failure_ = in->error;
                    nodeLog("control: registration refused: " + failure_);
                    cv_.notify_all();
                    return false;
                }
                registered_ = wire::registeredFrom(in->body);
                netmap = registered_->peers;
                everRegistered = true;
                rpc::secureZero(cfg_.authKey.data(), cfg_.authKey.size());
                cfg_.authKey.clear();
                loginUrl_.clear();
                std::string addrs;
                for (const auto& a : registered_->addresses) addrs += " " + a;
                nodeLog("control: registered as " + registered_->hostname + ", addresses" + addrs);
                setState("running");
            } else if (in->kind == wire::Incoming::Kind::Reply) {
                if (auto it = pending_.find(in->id); it != pending_.end()) {
                    it->second->done = true;
                    it->second->reply = std::move(*in);
                    cv_.notify_all();
                }
            }
        }
        if (netmap && hooks_.onNetmap) hooks_.onNetmap(*netmap);
    }
}

UpResult ControlSession::up(Clock::time_point deadline) {
    UpResult r;
    std::unique_lock lock(mu_);
    bool settled =
        cv_.wait_until(lock, deadline, [&] { return registered_ || !failure_.empty() || stopping_; });
    if (registered_) {
        Status s;
        s.backendState = state_;
        s.self = SelfStatus{registered_->hostname, registered_->addresses, {}};
        r.status = std::move(s);
    } else if (!failure_.empty()) {
        r.error = failure_;
    } else if (!settled) {
        r.error = "the node did not come up in time (state " + state_ + ")";
        r.deadlinePassed = true;
    } else {
        r.error = "the node was closed";
    }
    return r;
}

std::optional<wire::Registered> ControlSession::registered() const {
    std::lock_guard lock(mu_);
    return registered_;
}

std::string ControlSession::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

Result<wire::Incoming> ControlSession::request(const std::function<std::string(uint64_t)>& make,
                                               Clock::time_point deadline) {
    Pending p;
    uint64_t id;
    std::shared_ptr<meshnet::SocketStream> s;
    {
        std::lock_guard lock(mu_);
        if (!session_ || !registered_) return Result<wire::Incoming>::fail("not connected to the coordination server");
        s = session_;
        id = nextId_++;
        pending_[id] = &p;
    }
    std::string line = make(id);
    bool sent;
    {
        std::lock_guard send(sendMu_);
        sent = s->writeAll(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    std::unique_lock lock(mu_);
    if (sent) cv_.wait_until(lock, deadline, [&] { return p.done; });
    pending_.erase(id);
    if (!sent) return Result<wire::Incoming>::fail("coordination session: write failed");
    if (!p.done) return Result<wire::Incoming>::fail("deadline exceeded waiting for the coordination server");
    if (!p.reply.ok) return Result<wire::Incoming>::fail(p.reply.error);
    return Result<wire::Incoming>::ok(std::move(p.reply));
}

std::unique_ptr<NotificationWatch> ControlSession::watch(bool initialState) {
    auto q = std::make_shared<WatchQueue>();
    {
        std::lock_guard lock(mu_);
        if (stopping_) {
            q->end();
        } else {
            watchers_.push_back(q);
            if (initialState) q->push(Notification{state_, loginUrl_});
        }
    }
    // The caller owns the watch; the session keeps only a weak reference.
    struct Handle : NotificationWatch {
        std::shared_ptr<WatchQueue> q;
        std::optional<Notification> next() override { return q->next(); }
    };
    auto h = std::make_unique<Handle>();
    h->q = std::move(q);
    return h;
}

void ControlSession::close() {
    std::shared_ptr<meshnet::SocketStream> s;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        s = session_;
        for (auto& w : watchers_)
            if (auto q = w.lock()) q->end();
        watchers_.clear();
        cv_.notify_all();
    }
    if (s) s->close();
    std::unique_lock lock(mu_);
    if (started_) cv_.wait(lock, [&] { return finished_; });
}

Result<Status> fetchStatus(ControlSession& session, Clock::time_point deadline,
                           const std::vector<wire::PeerSeen>& seen) {
    auto reply = session.request([&](uint64_t id) { return wire::statusRequest(id, seen); }, deadline);
    if (!reply) return Result<Status>::fail(reply.error);
    Status s = wire::statusFrom(reply.value->body);
    if (s.backendState.empty()) s.backendState = session.state();
    if (auto reg = session.registered(); s.self && reg) {
        s.self->hostname = reg->hostname;
        s.self->addresses = reg->addresses;
    }
    return Result<Status>::ok(std::move(s));
}

Result<Identity> lookUpIdentity(ControlSession& session, const std::string& addressPort, Clock::time_point deadline) {
    auto reply = session.request([&](uint64_t id) { return wire::whoisRequest(id, addressPort); }, deadline);
    if (!reply) return Result<Identity>::fail(reply.error);
    Identity who = wire::identityFrom(reply.value->body);
    who.nodeKey = shortKey(who.nodeKey);
    return Result<Identity>::ok(std::move(who));
}

}  // namespace meshnode
