/*
 * Runs the WireGuard protocol for a set of peers: it answers and starts handshakes, seals and
 * opens transport packets, and drives the timers that renew or discard sessions. A datagram is
 * looked up by its receiver index in `indices`, which leads to a peer and either its pending
 * initiation or a session; an outgoing packet is looked up by destination address through `route`.
 * One mutex guards the peers and tables, and the handlers working under it put what they want to
 * send into an Outbox, which is emptied through the callbacks after the lock is released. A
 * session moves from `next` (as responder) or straight from a response (as initiator) to
 * `current`, then to `previous`, and its index is erased when it is dropped.
 */
#include "device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "cookie.h"
#include "messages.h"
#include "noise.h"
#include "rate_limiter.h"
#include "replay.h"

namespace wg {

namespace {

// One session: transport keys and the counters of both directions.
struct Keypair {
    SessionKeys keys;
    uint32_t localIndex = 0, remoteIndex = 0;
    Time created;
    bool initiator = false;
    // Holds the next counter to use. The cipher takes it as its nonce, so fetch_add must hand out
    // each value once per session.
    std::atomic<uint64_t> sendCounter{0};
    std::mutex replayMu;  // guards replay
    ReplayWindow replay;

    // Runs when the last holder lets go, which may be a thread still sealing or opening after the
    // session left the tables.
    ~Keypair() { keys.wipe(); }
    bool expired(Time now) const { return now - created >= kRejectAfterTime; }
};
using KeypairPtr = std::shared_ptr<Keypair>;

// Lives behind a unique_ptr in `peers`, so the raw Peer pointers in `indices` and `hostRoutes`
// stay good until the peer is erased from that map.
struct Peer {
    explicit Peer(const Key& pub) : publicKey(pub), jar(pub) {}
    ~Peer() {
        wipe(staticStatic.data(), staticStatic.size());
        wipe(presharedKey.data(), presharedKey.size());
        if (initiation) initiation->wipe();
    }

    Key publicKey;
    Key presharedKey{};
    Key staticStatic{};
    // Result of the key agreement done once in setPeers; while false, the peer can neither start a
    // handshake with us nor be sent one.
    bool staticStaticValid = false;
    std::vector<Prefix> allowedIps;
    // `endpoint` is where we send now and follows authenticated messages; `configuredEndpoint` is
    // the last one given to setPeers, kept for comparison.
    std::optional<meshnet::AddrPort> endpoint, configuredEndpoint;
    Duration persistentKeepalive{0};
    CookieJar jar;

    // Our initiation in flight.
    std::optional<InitiatorState> initiation;
    // Means something only while `initiation` is set; after a response the same index belongs to
    // the session.
    uint32_t initiationIndex = 0;
    // `lastInitiationSent` throttles new handshakes, `attemptsStarted` marks the first try of a
    // series, and `retransmitAt` is when the next try is due.
    std::optional<Time> lastInitiationSent, attemptsStarted, retransmitAt;
    // What initiations from the peer must beat.
    Timestamp greatestTimestamp{};
    std::optional<Time> lastInitiationTaken;

    // We send on `current`; `previous` still opens packets that arrive late, and `next` waits for
    // the initiator's first message.
    KeypairPtr current, previous, next;
    // Limits the renewal triggered by receiving to one attempt per derived session.
    bool rekeyedOnReceive = false;

    std::optional<Time> keepaliveAt;      // we got data and owe an answer
    std::optional<Time> newHandshakeAt;   // we sent data and heard nothing back
    std::optional<Time> zeroKeysAt;       // sessions too old to keep
    std::optional<Time> persistentAt;     // the configured keepalive

    std::deque<std::vector<uint8_t>> queue;  // waiting for a session
    int64_t rxBytes = 0, txBytes = 0;
    std::optional<WallTime> lastHandshake;
};

// One table serves both initiations and sessions, so a random index can never mean two things at
// once.
struct IndexEntry {
    Peer* peer = nullptr;
    KeypairPtr keypair;  // empty: the peer's initiation
};

struct Datagram {
    meshnet::AddrPort to;
    std::vector<uint8_t> bytes;
};

// What a call produced under the lock, sent and delivered after it.
struct Outbox {
    std::vector<Datagram> datagrams;
    std::vector<std::vector<uint8_t>> packets;
};

// Rounds up to 16 bytes without letting padding pass the MTU. With an MTU of 1420, 100 becomes
// 112, 1415 would become 1424 and is cut to 1420, and an oversized 1500 stays 1500, since cutting
// it would lose data. An empty packet stays 0.
size_t paddedLength(size_t len, size_t mtu) {
    size_t padded = (len + 15) / 16 * 16;
    return padded > mtu ? std::max(len, mtu) : padded;
}

// header || seal(packet padded with zeros)
std::vector<uint8_t> sealTransport(const Keypair& kp, uint64_t counter, Bytes packet, size_t mtu) {
    size_t plainLen = paddedLength(packet.size(), mtu);
    std::vector<uint8_t> plain(packet.begin(), packet.end());
    plain.resize(plainLen, 0);
    std::vector<uint8_t> out(kTransportHeaderSize + plainLen + kTagSize);
    encodeTransportHeader(out.data(), kp.remoteIndex, counter);
    aeadSeal(out.data() + kTransportHeaderSize, kp.keys.send, counter, {plain.data(), plain.size()}, {});
    return out;
}

// The family goes in front so that an IPv4 and an IPv6 address with the same bytes get different
// keys.
std::array<uint8_t, 17> ipKey(const meshnet::Ip& ip) {
    std::array<uint8_t, 17> k{};
    k[0] = uint8_t(ip.family);
    std::copy(ip.bytes.begin(), ip.bytes.end(), k.begin() + 1);
    return k;
}

struct IpKeyHash {
    size_t operator()(const std::array<uint8_t, 17>& k) const {
        size_t h = 1469598103934665603ULL;
        for (uint8_t b : k) h = (h ^ b) * 1099511628211ULL;
        return h;
    }
};

}  // namespace

struct Device::Impl {
    // `self` is declared before `checker`, so the public key is derived by the time the checker
    // needs it. An empty wall clock falls back to the system clock.
    Impl(const Key& privateKey, SendUdp s, Deliver d, Limits l, WallClock w)
        : self{privateKey, publicKeyOf(privateKey)},
          checker(self.publicKey),
          limiter(l.rateLimiterEntries),
          limits(l),
          sendUdp(std::move(s)),
          deliver(std::move(d)),
          wall(w ? std::move(w) : WallClock([] { return std::chrono::system_clock::now(); })) {}
    ~Impl() { wipe(self.privateKey.data(), self.privateKey.size()); }

    Identity self;

    mutable std::mutex mu;  // guards everything below (and the peers' fields)
    CookieChecker checker;
    RateLimiter limiter;
    Limits limits;
    // Both callbacks are set at construction and not changed later, which is why they can be
    // called after `mu` is released.
    SendUdp sendUdp;
    Deliver deliver;
    WallClock wall;
    std::map<Key, std::unique_ptr<Peer>> peers;
    std::unordered_map<uint32_t, IndexEntry> indices;
    // Host routes (/32, /128) by address; shorter prefixes are searched.
    std::unordered_map<std::array<uint8_t, 17>, Peer*, IpKeyHash> hostRoutes;
    bool haveShortPrefixes = false;
    Time loadWindowStart{};
    unsigned loadCount = 0;
    std::optional<Time> underLoadUntil;
    DeviceCounters counters;

    // ---- tables ----------------------------------------------------------

    uint32_t newIndex() {
        for (;;) {
            uint32_t i = randomU32();
            if (i != 0 && !indices.count(i)) return i;
        }
    }

    // Erases the index first, so no new datagram finds the session; a thread that already holds a
    // reference can still finish with it. Does nothing on an empty pointer.
    void dropKeypair(KeypairPtr& kp) {
        if (kp) indices.erase(kp->localIndex);
        kp.reset();
    }

    // Erases the index only while an initiation is pending. Once a response has turned that index
    // into a session, erasing it here would cut the live session off.
    void dropInitiation(Peer& p) {
        if (p.initiation) {
            p.initiation->wipe();
            p.initiation.reset();
            indices.erase(p.initiationIndex);
        }
    }

    // emplace keeps the first entry, so when two peers list the same host address the one with the
    // smaller key gets it.
    void rebuildRoutes() {
        hostRoutes.clear();
        haveShortPrefixes = false;
        for (auto& [key, p] : peers)
            for (const Prefix& pre : p->allowedIps) {
                if (pre.bits == (pre.ip.family == 4 ? 32 : 128))
                    hostRoutes.emplace(ipKey(pre.ip), p.get());
                else
                    haveShortPrefixes = true;
            }
    }

    // The peer whose allowed IPs hold `ip` with the longest prefix.
    Peer* route(const meshnet::Ip& ip) {
        // A host route is the longest prefix possible, so a hit needs no further search.
        if (auto it = hostRoutes.find(ipKey(ip)); it != hostRoutes.end()) return it->second;
        if (!haveShortPrefixes) return nullptr;
        Peer* best = nullptr;
        int bestBits = -1;
        for (auto& [key, p] : peers)
            for (const Prefix& pre : p->allowedIps)
                if (pre.bits > bestBits && pre.contains(ip)) {
                    best = p.get();
                    bestBits = pre.bits;
                }
        return best;
    }

    // Counts the message as a side effect, so call it once per handshake message. With a limit of
    // 128, the 129th message within a window sets the load state for one second from then, and
    // each further one in that window extends it.
    bool underLoad(Time now) {
        if (now - loadWindowStart >= std::chrono::seconds(1)) {
            loadWindowStart = now;
            loadCount = 0;
        }
        if (++loadCount > limits.underLoadHandshakes) underLoadUntil = now + std::chrono::seconds(1);
        return underLoadUntil && now < *underLoadUntil;
    }

    // ---- sending ---------------------------------------------------------

    bool usable(const KeypairPtr& kp, Time now) const {
        return kp && !kp->expired(now) && kp->sendCounter.load() < kRejectAfterMessages;
    }

    // The endpoint is dereferenced unchecked: callers must have made sure it is set.
    void send(Peer& p, Outbox& out, std::vector<uint8_t> bytes) {
        p.txBytes += int64_t(bytes.size());
        out.datagrams.push_back({*p.endpoint, std::move(bytes)});
    }

    // Timer effects of any authenticated message we send.
    void sentAuthenticated(Peer& p, Time now) {
        // Whatever we send tells the peer we are alive, so the owed keepalive is no longer needed.
        p.keepaliveAt.reset();
        if (p.persistentKeepalive > Duration::zero()) p.persistentAt = now + p.persistentKeepalive;
    }

    // Sends a fresh initiation in place of any pending one. Only `retry` skips the kRekeyTimeout
    // throttle; other callers may ask as often as they like. Without an endpoint or a valid shared
    // secret it returns quietly, and queued packets stay queued.
    void initiate(Peer& p, Time now, Outbox& out, bool retry) {
        if (!p.endpoint || !p.staticStaticValid) return;
        if (!retry && p.lastInitiationSent && now - *p.lastInitiationSent < kRekeyTimeout) return;
        dropInitiation(p);
        uint32_t index = newIndex();
        Initiation msg;
        InitiatorState st;
        if (!createInitiation(msg, st, self, p.publicKey, p.staticStatic, index, tai64n(wall()))) {
            st.wipe();
            return;
        }
        // The peer keeps its own copy, so the local one is wiped to leave no second set of
        // handshake secrets on the stack.
        p.initiation = st;
        st.wipe();
        p.initiationIndex = index;
        indices[index] = IndexEntry{&p, nullptr};
        auto bytes = encode(msg);
        p.jar.addMacs(bytes, now);
        send(p, out, {bytes.begin(), bytes.end()});
        ++counters.handshakesInitiated;
        // Set on the first try only, so that tick measures the give-up time from the start of the
        // series and not from the last retry.
        if (!p.attemptsStarted) p.attemptsStarted = now;
        p.lastInitiationSent = now;
        // Adds 0 to 333 ms at random, so two ends that started together do not keep retrying in
        // step.
        p.retransmitAt = now + kRekeyTimeout + std::chrono::milliseconds(randomU32() % 334);
        sentAuthenticated(p, now);
    }

    // When the queue is full the oldest packet goes, which keeps the most recent traffic.
    void queue(Peer& p, Bytes packet) {
        if (p.queue.size() >= limits.queuedPacketsPerPeer) {
            p.queue.pop_front();
            ++counters.packetsDroppedFromQueue;
        }
        p.queue.emplace_back(packet.begin(), packet.end());
        ++counters.packetsQueued;
    }

    // Seals a packet on the current session, or queues it and starts a
    // handshake. Call with the lock held.
    void sendOrQueue(Peer& p, Bytes packet, Time now, Outbox& out) {
        KeypairPtr kp = p.current;
        if (!usable(kp, now) || !p.endpoint) {
            queue(p, packet);
            initiate(p, now, out, false);
            return;
        }
        // fetch_add returns the value before the increment, so the first packet of a session
        // carries counter 0.
        uint64_t counter = kp->sendCounter.fetch_add(1);
        if (counter >= kRejectAfterMessages) {
            queue(p, packet);
            initiate(p, now, out, false);
            return;
        }
        send(p, out, sealTransport(*kp, counter, packet, limits.mtu));
        afterDataSent(p, kp, counter, !packet.empty(), now, out);
    }

    void afterDataSent(Peer& p, const KeypairPtr& kp, uint64_t counter, bool data, Time now, Outbox& out) {
        sentAuthenticated(p, now);
        // The deadline runs from the first unanswered data packet: later ones do not push it back,
        // and keepalives do not set it, as they call for no answer.
        if (data && !p.newHandshakeAt) p.newHandshakeAt = now + kKeepaliveTimeout + kRekeyTimeout;
        // Only the initiator renews a session for its age, so both sides
        // do not start handshakes at the same moment.
        if ((kp->initiator && now - kp->created >= kRekeyAfterTime) || counter >= kRekeyAfterMessages)
            initiate(p, now, out, false);
    }

    // The queue is swapped out first because sendOrQueue may put packets back into it when the
    // session is not usable; looping over the member itself would then go wrong.
    void flushQueue(Peer& p, Time now, Outbox& out) {
        std::deque<std::vector<uint8_t>> q;
        q.swap(p.queue);
        for (auto& packet : q) sendOrQueue(p, {packet.data(), packet.size()}, now, out);
    }

    // An empty packet is the keepalive. Without a usable session it is queued like data and starts
    // a handshake.
    void sendKeepalive(Peer& p, Time now, Outbox& out) { sendOrQueue(p, {}, now, out); }

    // ---- sessions --------------------------------------------------------

    void sessionDerived(Peer& p, Time now) {
        p.lastHandshake = wall();
        // Each new session pushes the wipe back, so it comes due only after a long spell without a
        // handshake.
        p.zeroKeysAt = now + 3 * kRejectAfterTime;
        // Stops retries of our own initiation too when we were the responder, but its state stays,
        // so a late response to it can still be taken.
        p.retransmitAt.reset();
        p.attemptsStarted.reset();
        p.rekeyedOnReceive = false;
        ++counters.handshakesCompleted;
    }

    void onInitiation(Bytes datagram, const meshnet::AddrPort& from, Time now, Outbox& out) {
        auto msg = parseInitiation(datagram);
        if (!msg) return invalid();
        // The initiator's static key is known only once part of the message is decrypted, so the
        // peer's precomputed secret is fetched through a callback. Returning nothing covers both
        // an unknown key and a peer whose secret is not valid.
        auto in = consumeInitiation(*msg, self, [&](const Key& pub) -> std::optional<Key> {
            auto it = peers.find(pub);
            if (it == peers.end()) ++counters.unknownKeyInitiations;
            if (it == peers.end() || !it->second->staticStaticValid) return std::nullopt;
            return it->second->staticStatic;
        });
        if (!in) return invalid();
        Peer& p = *peers[in->peerPublic];
        // A replayed initiation carries an old timestamp; a flood of fresh
        // ones is taken at most once per interval.
        bool newer = std::memcmp(in->timestamp.data(), p.greatestTimestamp.data(), in->timestamp.size()) > 0;
        bool tooSoon = p.lastInitiationTaken && now - *p.lastInitiationTaken < kInitiationMinInterval;
        if (!newer || tooSoon) {
            in->wipe();
            ++counters.replays;
            return;
        }
        // Peer state changes only past the replay check; otherwise an old message resent from
        // another address could move the endpoint.
        p.greatestTimestamp = in->timestamp;
        p.lastInitiationTaken = now;
        p.rxBytes += int64_t(datagram.size());
        p.endpoint = from;

        uint32_t index = newIndex();
        Response resp;
        SessionKeys keys;
        bool ok = createResponse(resp, keys, *in, p.presharedKey, index);
        in->wipe();
        if (!ok) {
            keys.wipe();
            return invalid();
        }
        auto kp = std::make_shared<Keypair>();
        kp->keys = keys;
        keys.wipe();
        kp->localIndex = index;
        kp->remoteIndex = resp.receiver;
        kp->created = now;
        kp->initiator = false;
        // The responder may send on the session only once the initiator has
        // used it: until then it waits as the next one.
        dropKeypair(p.next);
        p.next = kp;
        // Entered only after the response was built, so a failed handshake leaves no index behind.
        indices[index] = IndexEntry{&p, kp};
        auto bytes = encode(resp);
        p.jar.addMacs(bytes, now);
        send(p, out, {bytes.begin(), bytes.end()});
        sentAuthenticated(p, now);
        sessionDerived(p, now);
        // Having just answered, we start no handshake of our own for a
        // while: what we want to send waits for the initiator's first
        // message on this session.
        p.lastInitiationSent = now;
    }

    void onResponse(Bytes datagram, const meshnet::AddrPort& from, Time now, Outbox& out) {
        auto msg = parseResponse(datagram);
        if (!msg) return invalid();
        auto it = indices.find(msg->receiver);
        // The index must belong to a pending initiation. After the first good response it maps to
        // a session, so a duplicate response is refused here.
        if (it == indices.end() || it->second.keypair) return invalid();
        Peer& p = *it->second.peer;
        if (!p.initiation) return invalid();
        SessionKeys keys;
        // On failure the initiation stays pending, so a bad response does not end the handshake
        // for the real one.
        if (!consumeResponse(*msg, keys, *p.initiation, self, p.presharedKey)) {
            keys.wipe();
            return invalid();
        }
        p.initiation->wipe();
        p.initiation.reset();
        auto kp = std::make_shared<Keypair>();
        kp->keys = keys;
        keys.wipe();
        kp->localIndex = p.initiationIndex;
        kp->remoteIndex = msg->sender;
        kp->created = now;
        kp->initiator = true;
        // The session takes over the initiation's index, because the responder addresses its
        // transport messages to it. The initiation was reset above, so dropInitiation will not
        // erase this entry later.
        indices[kp->localIndex] = IndexEntry{&p, kp};
        // An unconfirmed `next` is newer than `current`, and the peer may still send on it. With A
        // as current, B as next and C just derived, B becomes previous, C current, and A is
        // dropped; without B, A becomes previous.
        if (p.next) {
            dropKeypair(p.previous);
            p.previous = std::move(p.next);
            dropKeypair(p.current);
        } else {
            dropKeypair(p.previous);
            p.previous = std::move(p.current);
        }
        p.next.reset();
        p.current = kp;
        p.rxBytes += int64_t(datagram.size());
        p.endpoint = from;
        p.newHandshakeAt.reset();
        sessionDerived(p, now);
        // The responder needs a transport message to confirm the session.
        if (p.queue.empty())
            sendKeepalive(p, now, out);
        else
            flushQueue(p, now, out);
    }

    void onCookieReply(Bytes datagram, Time now) {
        auto msg = parseCookieReply(datagram);
        if (!msg) return invalid();
        auto it = indices.find(msg->receiver);
        // Either kind of entry will do, since both initiations and responses carry MACs a cookie
        // can answer. The cookie serves later messages; nothing is resent here, the retransmit
        // timer does that.
        if (it == indices.end()) return invalid();
        Peer& p = *it->second.peer;
        if (!p.jar.consume(*msg, now)) return invalid();
        p.rxBytes += int64_t(datagram.size());
        ++counters.cookiesTaken;
    }

    void invalid() { ++counters.invalidMessages; }
};

Device::Device(const Key& privateKey, SendUdp sendUdp, Deliver deliver, Limits limits, WallClock wall)
    : impl_(std::make_unique<Impl>(privateKey, std::move(sendUdp), std::move(deliver), limits, std::move(wall))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
Device::~Device() = default;

// Takes no lock: the identity does not change after construction.
const Key& Device::publicKey() const { return impl_->self.publicKey; }

void Device::setPeers(const std::vector<PeerConfig>& configs, Time now) {
    Impl& d = *impl_;
    std::lock_guard lock(d.mu);
    std::map<Key, const PeerConfig*> wanted;
    // Our own key is skipped, and the last of several entries with one key wins. Once maxPeers
    // keys are taken, new keys are ignored, but a repeat of an accepted key still replaces its
    // entry.
    for (const PeerConfig& c : configs)
        if (c.publicKey != d.self.publicKey && (wanted.count(c.publicKey) || wanted.size() < d.limits.maxPeers))
            wanted[c.publicKey] = &c;
    for (auto it = d.peers.begin(); it != d.peers.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // The indices must go before the peer does, because their entries point at it. Host routes
        // still point at it until rebuildRoutes below, under the same lock.
        Peer& p = *it->second;
        d.dropInitiation(p);
        d.dropKeypair(p.current);
        d.dropKeypair(p.previous);
        d.dropKeypair(p.next);
        it = d.peers.erase(it);
    }
    for (auto& [key, c] : wanted) {
        auto& slot = d.peers[key];
        if (!slot) {
            slot = std::make_unique<Peer>(key);
            slot->staticStaticValid = dh(slot->staticStatic, d.self.privateKey, key);
        }
        Peer& p = *slot;
        p.presharedKey = c->presharedKey;
        p.allowedIps = c->allowedIps;
        // With no endpoint given, the current one stays. The configured one is cleared all the
        // same, so giving the old address again later counts as a change.
        if (c->endpoint && (!p.configuredEndpoint || !(p.configuredEndpoint->ip == c->endpoint->ip &&
                                                       p.configuredEndpoint->port == c->endpoint->port)))
            p.endpoint = c->endpoint;
        p.configuredEndpoint = c->endpoint;
        bool keepaliveChanged = p.persistentKeepalive != c->persistentKeepalive;
        p.persistentKeepalive = c->persistentKeepalive;
        // Only a change touches the timer, so applying the same configuration again does not cause
        // extra keepalives. A new interval is due at once and fires on the next tick.
        if (keepaliveChanged) {
            if (p.persistentKeepalive > Duration::zero())
                p.persistentAt = now;
            else
                p.persistentAt.reset();
        }
    }
    d.rebuildRoutes();
}

void Device::receive(Bytes datagram, const meshnet::AddrPort& from, Time now) {
    Impl& d = *impl_;
    auto type = messageType(datagram);
    Outbox out;
    if (!type) {
        std::lock_guard lock(d.mu);
        d.invalid();
        return;
    }
    if (*type != MessageType::Transport) {
        {
            std::lock_guard lock(d.mu);
            // Cookie replies carry no mac1, so they are handled ahead of that check; the cookie
            // jar authenticates them.
            if (*type == MessageType::CookieReply) {
                d.onCookieReply(datagram, now);
            } else if (!d.checker.mac1Valid(datagram)) {
                d.invalid();
            } else if (d.underLoad(now) && !d.checker.mac2Valid(datagram, from, now)) {
                // Prove your address first: the cookie costs us one MAC and
                // one encryption, the handshake four Curve25519 operations.
                auto reply = d.checker.reply(datagram, from, now);
                out.datagrams.push_back({from, {reply.begin(), reply.end()}});
                ++d.counters.cookieRepliesSent;
            } else if (d.underLoadUntil && now < *d.underLoadUntil && !d.limiter.allow(from.ip, now)) {
                ++d.counters.rateLimited;
            } else if (*type == MessageType::Initiation) {
                d.onInitiation(datagram, from, now, out);
            } else {
                d.onResponse(datagram, from, now, out);
            }
        }
        for (auto& dg : out.datagrams) d.sendUdp(dg.to, {dg.bytes.data(), dg.bytes.size()});
        return;
    }

    auto hdr = parseTransport(datagram);
    KeypairPtr kp;
    {
        std::lock_guard lock(d.mu);
        // A header that failed to parse ends up as end(), which leaves `kp` empty, so the test
        // below returns before `hdr` is dereferenced.
        auto it = hdr ? d.indices.find(hdr->receiver) : d.indices.end();
        if (it != d.indices.end()) kp = it->second.keypair;
        if (!kp || kp->expired(now) || hdr->counter >= kRejectAfterMessages) {
            d.invalid();
            return;
        }
    }
    // Decryption needs no lock: the keypair is ours while we hold it.
    std::vector<uint8_t> plain(hdr->data.size() - kTagSize);
    if (!aeadOpen(plain.data(), kp->keys.receive, hdr->counter, hdr->data, {})) {
        std::lock_guard lock(d.mu);
        d.invalid();
        return;
    }
    bool fresh;
    {
        std::lock_guard lock(kp->replayMu);
        // Runs after decryption so that a forged counter cannot move the window and shut out
        // genuine packets.
        fresh = kp->replay.accept(hdr->counter);
    }
    bool deliverIt = false;
    size_t length = 0;
    {
        std::lock_guard lock(d.mu);
        if (!fresh) {
            ++d.counters.replays;
            return;
        }
        // The peer may have been removed, or the session replaced, while we
        // decrypted.
        auto it = d.indices.find(hdr->receiver);
        // Comparing the keypair as well as the index covers an index freed and handed out again in
        // the meantime.
        if (it == d.indices.end() || it->second.keypair != kp) return;
        Peer& p = *it->second.peer;
        p.rxBytes += int64_t(datagram.size());
        // The peer roams: the address of the latest authenticated, fresh packet is where we
        // answer.
        p.endpoint = from;
        p.newHandshakeAt.reset();
        if (kp == p.next) {
            // The initiator used the session we answered with: it is
            // confirmed, and what waited for it can go.
            d.dropKeypair(p.previous);
            p.previous = std::move(p.current);
            p.current = std::move(p.next);
            p.next.reset();
            // Must follow the rotation, so the queued packets are sealed on the session just
            // confirmed.
            d.flushQueue(p, now, out);
        }
        if (kp == p.current && kp->initiator && now - kp->created >= kRekeyOnReceiveAge && !p.rekeyedOnReceive) {
            p.rekeyedOnReceive = true;
            d.initiate(p, now, out, false);
        }
        // An empty payload is a keepalive. It has updated the endpoint and timers above, but it
        // sets no answer, or two idle ends would keep answering each other.
        if (!plain.empty()) {
            auto ip = parseIpHeader({plain.data(), plain.size()});
            if (!ip) {
                d.invalid();
            } else if (d.route(ip->source) != &p) {
                ++d.counters.disallowedSource;
            } else {
                deliverIt = true;
                // The length from the IP header cuts off the padding: a 100-byte packet opens as
                // 112 bytes and 100 are delivered.
                length = ip->length;
                if (!p.keepaliveAt) p.keepaliveAt = now + kKeepaliveTimeout;
            }
        }
    }
    if (deliverIt) d.deliver({plain.data(), length});
    for (auto& dg : out.datagrams) d.sendUdp(dg.to, {dg.bytes.data(), dg.bytes.size()});
}

// True means a peer was found, not that the packet left: it may be waiting in the queue or be
// dropped from it later.
bool Device::send(Bytes packet, Time now) {
    Impl& d = *impl_;
    auto ip = parseIpHeader(packet);
    if (!ip) return false;
    Outbox out;
    KeypairPtr kp;
    uint64_t counter = 0;
    meshnet::AddrPort to;
    {
        std::lock_guard lock(d.mu);
        Peer* p = d.route(ip->destination);
        if (!p) return false;
        kp = p->current;
        // The order matters: a counter is taken only once the session is usable and an endpoint is
        // known.
        if (!d.usable(kp, now) || !p->endpoint || (counter = kp->sendCounter.fetch_add(1)) >= kRejectAfterMessages) {
            d.queue(*p, packet);
            d.initiate(*p, now, out, false);
            // An empty `kp` tells the code after the lock that there is nothing to seal.
            kp.reset();
        } else {
            to = *p->endpoint;
            // Counted from the lengths in advance, because sealing happens after the lock is
            // released.
            p->txBytes += int64_t(kTransportMinSize + paddedLength(packet.size(), d.limits.mtu));
            d.afterDataSent(*p, kp, counter, true, now, out);
        }
    }
    // The common path seals outside the lock, so sending threads and the
    // receiving thread do not wait on each other's encryption.
    if (kp) {
        std::vector<uint8_t> bytes = sealTransport(*kp, counter, packet, d.limits.mtu);
        d.sendUdp(to, {bytes.data(), bytes.size()});
    }
    for (auto& dg : out.datagrams) d.sendUdp(dg.to, {dg.bytes.data(), dg.bytes.size()});
    return true;
}

// Returns the earliest pending timer but at most one second ahead: with a keepalive due in 300 ms
// it returns now + 300 ms, with nothing pending now + 1 s.
Time Device::tick(Time now) {
    Impl& d = *impl_;
    Outbox out;
    Time next = now + std::chrono::seconds(1);
    {
        std::lock_guard lock(d.mu);
        for (auto& [key, pp] : d.peers) {
            Peer& p = *pp;
            if (p.retransmitAt && now >= *p.retransmitAt) {
                // Cleared first, and set again by a successful initiate. If initiate returns
                // early, the retries end here.
                p.retransmitAt.reset();
                if (p.attemptsStarted && now - *p.attemptsStarted >= kRekeyAttemptTime) {
                    // Give up: what waited is dropped; the next packet to
                    // send starts again.
                    d.dropInitiation(p);
                    p.attemptsStarted.reset();
                    // Lifts the throttle, so the next packet can start a handshake at once.
                    p.lastInitiationSent.reset();
                    d.counters.packetsDroppedFromQueue += p.queue.size();
                    p.queue.clear();
                    if (!p.zeroKeysAt) p.zeroKeysAt = now + 3 * kRejectAfterTime;
                } else {
                    d.initiate(p, now, out, true);
                }
            }
            if (p.keepaliveAt && now >= *p.keepaliveAt) {
                p.keepaliveAt.reset();
                // A keepalive owed for received data is worth sending on a live session only and
                // must not start a handshake; the persistent one below may.
                if (d.usable(p.current, now)) d.sendKeepalive(p, now, out);
            }
            if (p.newHandshakeAt && now >= *p.newHandshakeAt) {
                p.newHandshakeAt.reset();
                d.initiate(p, now, out, false);
            }
            if (p.persistentAt && now >= *p.persistentAt) {
                // Rearmed here because a keepalive that only gets queued does not reach
                // sentAuthenticated.
                p.persistentAt = now + p.persistentKeepalive;
                d.sendKeepalive(p, now, out);
            }
            // No handshake for three session lifetimes: dropping the sessions wipes their keys,
            // even if no more traffic comes.
            if (p.zeroKeysAt && now >= *p.zeroKeysAt) {
                p.zeroKeysAt.reset();
                d.dropInitiation(p);
                d.dropKeypair(p.current);
                d.dropKeypair(p.previous);
                d.dropKeypair(p.next);
            }
            // Read after the timers above ran, so deadlines they just set are included.
            for (const auto& t : {p.retransmitAt, p.keepaliveAt, p.newHandshakeAt, p.persistentAt, p.zeroKeysAt})
                if (t) next = std::min(next, *t);
        }
    }
    for (auto& dg : out.datagrams) d.sendUdp(dg.to, {dg.bytes.data(), dg.bytes.size()});
    return std::max(next, now);
}

// Copies everything under the lock. A session still waiting as `next` is not reported as valid,
// since we cannot send on it yet.
std::vector<PeerStats> Device::stats(Time now) const {
    const Impl& d = *impl_;
    std::lock_guard lock(d.mu);
    std::vector<PeerStats> out;
    for (const auto& [key, p] : d.peers)
        out.push_back(PeerStats{key, p->endpoint, p->rxBytes, p->txBytes, p->lastHandshake, d.usable(p->current, now)});
    return out;
}

DeviceCounters Device::counters() const {
    std::lock_guard lock(impl_->mu);
    return impl_->counters;
}

size_t Device::indexCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->indices.size();
}

size_t Device::rateLimiterSize() const {
    std::lock_guard lock(impl_->mu);
    return impl_->limiter.size();
}

}  // namespace wg
