/*
 * Keeps a node registered with its coordination server and carries requests over that connection.
 * start() resolves the endpoint and launches run(), which loops over connectAndServe() and a
 * back-off wait until close() or a failure before the first registration. serve() sends the
 * registration and is then the sole reader: it stores logins and registrations, matches replies to
 * waiting request() calls by id, and passes peer lists to the hook. Callers on other threads meet
 * the session thread through mu_ and cv_, and watchers get state changes through queues of their
 * own. close() closes the connection and waits for run() to finish.
 */
#include "control_session.h"

#include <cerrno>
#include <deque>
#include <thread>

#include "addr.h"
#include "backoff.h"
#include "crypto.h"
#include "files.h"
#include "rpc/sha256.h"

namespace meshnode {

namespace {

using namespace std::chrono_literals;

constexpr auto kDialTimeout = 5s;
constexpr auto kSendTimeout = 5s;
constexpr auto kHandshakeTimeout = 10s;
constexpr auto kKeepaliveIdle = 30s;
constexpr auto kFirstRetry = 250ms;
constexpr auto kLongestRetry = 30s;
// A session registered this long counts as steady: the back-off starts over.
constexpr auto kSteadySession = 60s;
// control.pub holds one line; a longer file is not read to its end.
constexpr size_t kMaxPinFile = 4096;

// The pinned key from <stateDir>/control.pub; `missing` when there is none.
Result<channel::Key> pinnedKey(const std::string& stateDir, bool& missing) {
    using R = Result<channel::Key>;
    std::string path = stateDir + "/" + kServerKeyPinFile;
    std::string content;
    int err = meshnet::readSmallFile(path, kMaxPinFile, content);
    // A missing file still returns a failure below. The flag lets controlEndpoint() replace that
    // error with advice on how to supply the key.
    missing = err == ENOENT;
    // A file over the limit is not reported as an open error. It falls through with no key and
    // gets the message about the expected one-line form.
    if (err && err != EFBIG) return R::fail("open " + path + ": " + meshnet::errnoText(err));
    // One line: the text form and, optionally, its line feed.
    std::string_view text = content;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto key = err ? std::nullopt : parseServerPublicText(text);
    if (!key) return R::fail(path + ": not a server key (one line: " + kServerKeyPrefix + " and 64 hex digits)");
    return R::ok(*key);
}

}  // namespace

Result<ControlEndpoint> controlEndpoint(const std::string& given, const std::string& stateDir) {
    using R = Result<ControlEndpoint>;
    std::string url = given.empty() ? kDefaultControlUrl : given;
    constexpr std::string_view kScheme = "tcp://";
    ControlEndpoint ep;
    size_t hash = url.find('#');
    // Without a '#', find() gives npos and substr() copies the whole URL.
    ep.url = url.substr(0, hash);
    meshnet::HostPort hp;
    // The scheme comparison must come first: substr() throws when its start lies beyond the end,
    // as it would for a URL shorter than the six characters of the scheme.
    if (ep.url.compare(0, kScheme.size(), kScheme) != 0 || meshnet::splitHostPort(ep.url.substr(kScheme.size()), hp) ||
        hp.port.empty())
        return R::fail("control URL " + meshnet::quote(url) + ": this node speaks only tcp://HOST:PORT");
    ep.hostPort = ep.url.substr(kScheme.size());
    if (hash != std::string::npos) {
        auto key = parseServerPublicText(url.substr(hash + 1));
        if (!key)
            return R::fail("control URL " + meshnet::quote(url) + ": the part after \"#\" must be the server key, " +
                           kServerKeyPrefix + " and 64 hex digits");
        ep.serverKey = *key;
        return R::ok(std::move(ep));
    }
    bool missing = false;
    auto pinned = pinnedKey(stateDir, missing);
    // Tested before the general error so that the message can name both places where a key may be
    // given.
    if (missing)
        return R::fail("control URL " + meshnet::quote(url) + " names no server key, and " + stateDir + "/" +
                       kServerKeyPinFile + " does not exist: give the key as " + ep.url + "#" + kServerKeyPrefix +
                       "<64 hex digits> or in that file");
    if (!pinned) return R::fail(pinned.error);
    ep.serverKey = *pinned.value;
    return R::ok(std::move(ep));
}

// One watcher's queue, filled under the session's lock and emptied by the watcher's thread. The
// lock order is the session's mu_ first, then this one; next() takes only this one, so a waiting
// watcher does not hold up the session.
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
        // The wait ends on an item or on the end, so an empty queue here means ended. Items queued
        // before end() are still handed out first.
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

// The session thread holds a shared_ptr to this object, so this cannot run before run() has
// returned. The key is still present if no registration ever succeeded.
ControlSession::~ControlSession() {
    rpc::secureZero(cfg_.authKey.data(), cfg_.authKey.size());
}

// Some callers hold mu_, among them serve(), so the callback must not call methods that lock it,
// such as state() or registered(). The same goes for nodeLog().
void ControlSession::userLog(std::string_view s) const {
    if (cfg_.userLog) cfg_.userLog(s);
}
void ControlSession::nodeLog(std::string_view s) const {
    if (cfg_.nodeLog) cfg_.nodeLog(s);
}

// Call with mu_ held.
void ControlSession::notify(Notification n) {
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        // A watch whose owner has dropped it no longer locks, and its entry is removed here, on
        // the next notification.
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
    // Repeating a state is silent, so a series of failed attempts that all set "starting" gives
    // watchers one notification.
    if (state_ == s) return;
    state_ = s;
    notify(Notification{s, loginUrl_});
    cv_.notify_all();
}

// The object must be owned by a shared_ptr, because shared_from_this() throws otherwise. The
// endpoint and keys are set before the thread exists, which lets that thread read them without
// mu_. On an error started_ stays false and close() has nothing to wait for.
std::string ControlSession::start(const NodeKey& key) {
    auto ep = controlEndpoint(cfg_.controlUrl, cfg_.stateDir);
    if (!ep) return ep.error;
    endpoint_ = std::move(*ep.value);
    publicKey_ = key.publicText();
    nodeKey_ = channel::KeyPair::of(key.privateKey);
    // Detached, and waited for by close(): a process that ends while the
    // session thread has already stopped leaves nothing unjoined.
    try {
        // The captured pointer keeps the session alive until run() returns, even if its owner lets
        // go earlier.
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error& e) {
        return std::string("no thread for the coordination session: ") + e.what();
    }
    std::lock_guard lock(mu_);
    started_ = true;
    return "";
}

void ControlSession::run() {
    Backoff backoff(kFirstRetry, kLongestRetry, wg::randomU32);
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_ || !failure_.empty()) break;
            // A pending login stays visible across reconnections; "starting" would hide it from
            // callers of state().
            if (state_ != "needs_login") setState("starting");
        }
        Ending end = connectAndServe();
        {
            std::lock_guard lock(mu_);
            // Checked before the ending is looked at, because close() itself makes the connection
            // fail and that should not be logged as a problem.
            if (stopping_) break;
            // registered_ stays set once a registration has succeeded, so later refusals and
            // authentication failures skip this and are retried.
            if (!registered_ && (end.refused || end.untrusted)) {
                // Nothing from such a server is used: the bring-up fails
                // with the reason (a refusal in the server's own words,
                // which the sidecar classes).
                failure_ = end.refused ? end.text : "coordination server " + endpoint_.url + ": " + end.text;
                nodeLog("control: " + failure_);
                cv_.notify_all();
                break;
            }
        }
        // registeredFor is zero for a session that never registered. A server that accepts and
        // drops the node after ten seconds therefore does not restart the back-off.
        if (end.registeredFor >= kSteadySession) backoff.reset();
        std::string said = end.refused ? "registration refused: " + end.text : end.text;
        nodeLog("control: " + said);
        // Three failures in a row for the same reason give three lines in the node log but one for
        // the user. serve() clears lastSaid_ on registration, so the same problem is told again
        // after a recovery.
        if (said != lastSaid_) userLog("coordination server " + endpoint_.url + ": " + said + " (retrying)");
        lastSaid_ = said;
        std::unique_lock lock(mu_);
        // The predicate looks at stopping_ alone: close() cuts the wait short, while other
        // notifications on cv_ do not bring the retry forward.
        cv_.wait_for(lock, backoff.next(), [&] { return stopping_; });
    }
    std::lock_guard lock(mu_);
    // Watchers see this state when the bring-up failed. After close() the list is already empty
    // and their queues have ended.
    setState("stopped");
    finished_ = true;
    cv_.notify_all();
}

// Dials, proves both keys and serves the session until it ends.
ControlSession::Ending ControlSession::connectAndServe() {
    Ending end;
    std::string err;
    std::shared_ptr<meshnet::SocketStream> stream = meshnet::dialTcp(endpoint_.hostPort, kDialTimeout, err);
    if (!stream) {
        end.text = err;
        return end;
    }
    meshnet::setWriteTimeout(stream->fd(), kSendTimeout);
    // Reads have no timeout once the handshake is over, so keepalive probes are what reveals a
    // server that vanished without closing the connection.
    meshnet::enableKeepalive(stream->fd(), kKeepaliveIdle);
    {
        std::lock_guard lock(mu_);
        // Checking stopping_ and storing conn_ under one lock leaves no gap: either close() finds
        // the connection and closes it, or this check sees that closing has begun.
        if (stopping_) return end;
        conn_ = stream;
    }
    ControlLink::Opened opened = ControlLink::connect(stream, nodeKey_, endpoint_.serverKey, kHandshakeTimeout);
    if (opened.link) {
        nodeLog("control: connected to " + endpoint_.url + ", which proved " +
                shortKey(serverPublicText(endpoint_.serverKey)));
        end = serve(std::move(opened.link));
    } else {
        end.text = opened.error;
        end.untrusted = opened.untrusted;
    }
    stream->close();
    std::lock_guard lock(mu_);
    conn_.reset();
    link_.reset();
    // Requests still waiting would otherwise sit until their deadlines. The entries point to
    // Pending objects on the callers' stacks, and each caller erases its own, so the map is not
    // cleared here.
    for (auto& [id, p] : pending_) {
        p->done = true;
        p->reply.ok = false;
        p->reply.error = "the coordination session closed";
    }
    cv_.notify_all();
    return end;
}

// Registers and then serves the session until it ends.
ControlSession::Ending ControlSession::serve(const std::shared_ptr<ControlLink>& link) {
    Ending end;
    uint64_t registerId;
    std::string text;
    {
        std::lock_guard lock(mu_);
        // Registrations and requests share one counter, so their replies cannot be confused. If
        // the first registration is 1 and two requests take 2 and 3, a reconnection registers with
        // 4.
        registerId = nextId_++;
        // The join key is offered until one registration has succeeded
        // (then it is wiped).
        text = wire::registerRequest(registerId, publicKey_, cfg_.hostname, cfg_.authKey, hooks_.udpPort);
    }
    bool sent = link->send(text);
    // The encoded request may contain the join key, so it is wiped before the string is reused for
    // incoming messages.
    rpc::secureZero(text.data(), text.size());
    if (!sent) {
        end.text = "session ended: write: " + meshnet::errnoText(errno);
        return end;
    }
    std::optional<Clock::time_point> registeredAt;
    std::string why;
    for (;;) {
        auto r = link->receive(text, why);
        if (r != ControlLink::Received::Message) {
            end.text = "session ended: " + why;
            // Matters to run() only before the first registration, when it ends the bring-up.
            // Later it is one more reason to reconnect.
            end.untrusted = r == ControlLink::Received::Broken;
            break;
        }
        auto in = wire::decodeIncoming(text);
        if (!in) {
            nodeLog("control: a message that is not a JSON object; ignored");
            continue;
        }
        // Filled under the lock and handed to the hook after the lock is released.
        std::optional<std::vector<wire::NetPeer>> netmap;
        {
            std::lock_guard lock(mu_);
            if (in->kind == wire::Incoming::Kind::Login) {
                if (in->url.empty()) continue;
                loginUrl_ = in->url;
                userLog("the node needs a login: visit " + loginUrl_);
                // Set directly because setState() ignores an unchanged state: a second login URL
                // arriving during "needs_login" must still reach the watchers.
                state_ = "needs_login";
                notify(Notification{state_, loginUrl_});
            } else if (in->kind == wire::Incoming::Kind::Netmap) {
                netmap = wire::netPeersFrom(in->body);
            } else if (in->kind == wire::Incoming::Kind::Reply && in->id == registerId) {
                if (!in->ok) {
                    end.text = in->error;
                    end.refused = true;
                    // Leaves the message loop, with registeredAt still empty if this session had
                    // not registered. run() decides whether the refusal is final.
                    break;
                }
                // Must be read before the next line overwrites registered_; it picks between
                // "registered" and "registered again" in the user log.
                bool again = registered_.has_value();
                registered_ = wire::registeredFrom(in->body);
                registeredAt = Clock::now();
                // Published only now, so request() fails at once while the node is connected but
                // not yet registered.
                link_ = link;
                netmap = registered_->peers;
                // Wiped before clear(), which resets the size and would leave nothing to
                // overwrite. Later registrations then offer an empty key.
                rpc::secureZero(cfg_.authKey.data(), cfg_.authKey.size());
                cfg_.authKey.clear();
                loginUrl_.clear();
                std::string addrs;
                for (const auto& a : registered_->addresses) addrs += " " + a;
                nodeLog("control: registered as " + registered_->hostname + ", addresses" + addrs);
                // The user hears of a registration only if a problem was reported before it; a
                // smooth start stays quiet.
                if (!lastSaid_.empty())
                    userLog("coordination server " + endpoint_.url + (again ? ": registered again" : ": registered"));
                lastSaid_.clear();
                // Comes after registered_ is set and loginUrl_ is cleared, since it notifies
                // watchers with the current URL and wakes up().
                setState("running");
            } else if (in->kind == wire::Incoming::Kind::Reply) {
                // A request that ran out of time has already erased its entry, so its late reply
                // finds no match and is dropped.
                if (auto it = pending_.find(in->id); it != pending_.end()) {
                    it->second->done = true;
                    it->second->reply = std::move(*in);
                    cv_.notify_all();
                }
            }
        }
        // Runs on the only thread that reads replies, so the hook must not wait on request(): the
        // answer could not be read until the hook returns.
        if (netmap && hooks_.onNetmap) hooks_.onNetmap(*netmap);
    }
    if (registeredAt) end.registeredFor = Clock::now() - *registeredAt;
    return end;
}

// A registration takes precedence over the other outcomes. registered_ outlives its session, so a
// call during a reconnection succeeds at once, with a state such as "starting".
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

// Sends one message and blocks until serve() delivers the matching reply, the session ends or the
// deadline passes. Like up(), it must not be called on the session thread.
Result<wire::Incoming> ControlSession::request(const std::function<std::string(uint64_t)>& make,
                                               Clock::time_point deadline) {
    Pending p;
    uint64_t id;
    std::shared_ptr<ControlLink> link;
    {
        std::lock_guard lock(mu_);
        if (!link_) return Result<wire::Incoming>::fail("not connected to the coordination server");
        link = link_;
        id = nextId_++;
        // Entered before sending, because the reply may arrive before send() has returned. The
        // pointer is to a local, so the entry has to be erased before this function ends.
        pending_[id] = &p;
    }
    // Sent without mu_, since a write can block and serve() needs that lock to process messages.
    // The local copy of the shared pointer keeps the link alive if the session ends meanwhile.
    bool sent = link->send(make(id));
    // A message that could not go out whole leaves nothing to build on.
    if (!sent) link->close();
    std::unique_lock lock(mu_);
    if (sent) cv_.wait_until(lock, deadline, [&] { return p.done; });
    pending_.erase(id);
    if (!sent) return Result<wire::Incoming>::fail("coordination session: write failed");
    // p.done decides, not the result of the wait, so a reply that lands right at the deadline
    // still counts.
    if (!p.done) return Result<wire::Incoming>::fail("deadline exceeded waiting for the coordination server");
    if (!p.reply.ok) return Result<wire::Incoming>::fail(p.reply.error);
    return Result<wire::Incoming>::ok(std::move(p.reply));
}

std::unique_ptr<NotificationWatch> ControlSession::watch(bool initialState) {
    auto q = std::make_shared<WatchQueue>();
    {
        std::lock_guard lock(mu_);
        // After close() nobody would end a new queue, so it is ended at once and next() returns
        // nothing instead of blocking.
        if (stopping_) {
            q->end();
        } else {
            watchers_.push_back(q);
            // Pushed under the same lock that adds the watcher, so the current state comes first
            // and no change slips in between.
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

// Must not be called from the hook or a log callback on the session thread, which would then wait
// for itself. A second call returns once finished_ is set.
void ControlSession::close() {
    std::shared_ptr<meshnet::SocketStream> s;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Empty while a dial is under way. That dial is left to return, after which
        // connectAndServe() sees stopping_ and gives up.
        s = conn_;
        for (auto& w : watchers_)
            if (auto q = w.lock()) q->end();
        watchers_.clear();
        cv_.notify_all();
    }
    // Makes a blocked receive() return, which lets run() reach its end. It is done without mu_,
    // which the session thread needs on its way out.
    if (s) s->close();
    std::unique_lock lock(mu_);
    // Without a successful start() there is no thread to set finished_, and this wait would never
    // end.
    if (started_) cv_.wait(lock, [&] { return finished_; });
}

Result<Status> fetchStatus(ControlSession& session, Clock::time_point deadline,
                           const std::vector<wire::PeerSeen>& seen) {
    auto reply = session.request([&](uint64_t id) { return wire::statusRequest(id, seen); }, deadline);
    if (!reply) return Result<Status>::fail(reply.error);
    Status s = wire::statusFrom(reply.value->body);
    if (s.backendState.empty()) s.backendState = session.state();
    // The node's own registration overrides the name and addresses in the server's answer. An
    // answer without a self entry is left without one.
    if (auto reg = session.registered(); s.self && reg) {
        s.self->hostname = reg->hostname;
        s.self->addresses = reg->addresses;
    }
    return Result<Status>::ok(std::move(s));
}

// Asks the server over the session and shortens the returned node key to the form used for
// display. An error from request() is passed on unchanged.
Result<Identity> lookUpIdentity(ControlSession& session, const std::string& addressPort, Clock::time_point deadline) {
    auto reply = session.request([&](uint64_t id) { return wire::whoisRequest(id, addressPort); }, deadline);
    if (!reply) return Result<Identity>::fail(reply.error);
    Identity who = wire::identityFrom(reply.value->body);
    who.nodeKey = shortKey(who.nodeKey);
    return Result<Identity>::ok(std::move(who));
}

}  // namespace meshnode
