// Two WireGuard devices on a simulated network and clock: the handshake on
// the first packet, key confirmation, replays, tampering, cryptokey
// routing, every timer of the protocol, cookies under load, roaming.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "cookie.h"
#include "device.h"
#include "messages.h"

namespace {

using namespace std::chrono_literals;
using meshnet::AddrPort;

// A wall clock that moves with the simulated one.
wg::WallTime wallAt(wg::Time now) {
    return std::chrono::time_point_cast<wg::WallTime::duration>(wg::WallTime{} + 1700000000s + (now - wg::Time{}));
}
using meshnet::Ip;

Ip ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Ip ip;
    ip.family = 4;
    ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
    return ip;
}

bool same(const AddrPort& x, const AddrPort& y) { return x.ip == y.ip && x.port == y.port; }

// A minimal IPv4 packet: the header fields the device reads, then payload.
std::vector<uint8_t> ipPacket(const Ip& src, const Ip& dst, const std::string& payload) {
    size_t len = 20 + payload.size();
    std::vector<uint8_t> p(len, 0);
    p[0] = 0x45;
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    p[8] = 64;
    p[9] = 17;
    std::copy_n(src.bytes.begin(), 4, p.begin() + 12);
    std::copy_n(dst.bytes.begin(), 4, p.begin() + 16);
    std::copy(payload.begin(), payload.end(), p.begin() + 20);
    return p;
}

struct Datagram {
    AddrPort from, to;
    std::vector<uint8_t> bytes;
    uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
};

struct Side {
    std::string name;
    AddrPort endpoint;
    Ip meshIp;
    wg::Key privateKey;
    std::unique_ptr<wg::Device> dev;
    std::vector<std::vector<uint8_t>> delivered;
};

class Net {
public:
    wg::Time now = wg::Time{} + 10000s;
    Side a{"a", {ip4(10, 0, 0, 1), 1001}, ip4(100, 64, 0, 1), wg::generatePrivateKey(), nullptr, {}};
    Side b{"b", {ip4(10, 0, 0, 2), 1002}, ip4(100, 64, 0, 2), wg::generatePrivateKey(), nullptr, {}};
    std::deque<Datagram> wire;
    std::vector<Datagram> sent;  // everything either side sent, lost or not
    std::function<bool(const Datagram&)> lose = [](const Datagram&) { return false; };

    // Without `bFindsA`, B is told A's key and address but not its
    // endpoint, as for a device that dials in.
    explicit Net(wg::Limits limitsB = {}, bool bFindsA = true) {
        make(a, {});
        make(b, limitsB);
        a.dev->setPeers({config(b)}, now);
        wg::PeerConfig ofA = config(a);
        if (!bFindsA) ofA.endpoint.reset();
        b.dev->setPeers({ofA}, now);
    }

    wg::PeerConfig config(const Side& s) const {
        wg::PeerConfig c;
        c.publicKey = wg::publicKeyOf(s.privateKey);
        c.allowedIps = {wg::Prefix::host(s.meshIp)};
        c.endpoint = s.endpoint;
        return c;
    }

    // Delivers what is on the wire, and what that produces, until quiet.
    void run() {
        while (!wire.empty()) {
            Datagram d = wire.front();
            wire.pop_front();
            Side& to = same(d.to, a.endpoint) ? a : b;
            to.dev->receive(d.bytes, d.from, now);
        }
    }
    // Moves the clock on in small steps, running timers and the wire.
    void advance(wg::Duration d) {
        wg::Time end = now + d;
        while (now < end) {
            now = std::min(end, now + 250ms);
            a.dev->tick(now);
            b.dev->tick(now);
            run();
        }
    }
    bool send(Side& from, const std::string& payload) {
        Side& to = &from == &a ? b : a;
        bool ok = from.dev->send(ipPacket(from.meshIp, to.meshIp, payload), now);
        run();
        return ok;
    }
    std::vector<Datagram> sentBy(const Side& s, uint8_t type, size_t since = 0) const {
        std::vector<Datagram> out;
        for (size_t i = since; i < sent.size(); ++i)
            if (same(sent[i].from, s.endpoint) && sent[i].type() == type) out.push_back(sent[i]);
        return out;
    }
    static std::string payloadOf(const std::vector<uint8_t>& packet) { return std::string(packet.begin() + 20, packet.end()); }
    wg::PeerStats statsOf(Side& s) { return s.dev->stats(now).at(0); }
    // Establishes a session, A the initiator; returns with the wire quiet.
    void connect() {
        ASSERT_TRUE(send(a, "hello"));
        ASSERT_EQ(b.delivered.size(), 1u);
    }

private:
    void make(Side& s, wg::Limits limits) {
        s.dev = std::make_unique<wg::Device>(
            s.privateKey,
            [this, &s](const AddrPort& to, wg::Bytes bytes) {
                Datagram d{s.endpoint, to, {bytes.begin(), bytes.end()}};
                sent.push_back(d);
                if (!lose(d)) wire.push_back(d);
            },
            [&s](wg::Bytes packet) { s.delivered.emplace_back(packet.begin(), packet.end()); }, limits,
            [this] { return wallAt(now); });
    }
};

constexpr uint8_t kInit = 1, kResp = 2, kCookie = 3, kData = 4;

TEST(WgDevice, FirstPacketHandshakesThenBothWaysFlow) {
    Net net;
    ASSERT_TRUE(net.send(net.a, "hello"));
    ASSERT_EQ(net.b.delivered.size(), 1u);
    EXPECT_EQ(Net::payloadOf(net.b.delivered[0]), "hello");
    // Initiation, response, then the queued packet itself confirms the
    // session (no separate keepalive).
    std::vector<uint8_t> types;
    for (const auto& d : net.sent) types.push_back(d.type());
    EXPECT_EQ(types, (std::vector<uint8_t>{kInit, kResp, kData}));

    ASSERT_TRUE(net.send(net.b, "world"));
    ASSERT_EQ(net.a.delivered.size(), 1u);
    EXPECT_EQ(Net::payloadOf(net.a.delivered[0]), "world");

    auto sa = net.statsOf(net.a), sb = net.statsOf(net.b);
    EXPECT_TRUE(sa.sessionValid && sb.sessionValid);
    EXPECT_TRUE(sa.lastHandshake && sb.lastHandshake);
    EXPECT_EQ(sa.txBytes, sb.rxBytes);
    EXPECT_EQ(sb.txBytes, sa.rxBytes);
    EXPECT_EQ(sa.txBytes, int64_t(wg::kInitiationSize + wg::kTransportMinSize + 32));  // "hello" padded to 32
    EXPECT_EQ(net.a.dev->counters().handshakesCompleted, 1u);
    EXPECT_EQ(net.b.dev->counters().handshakesCompleted, 1u);
    // A packet for an address no peer holds is refused.
    EXPECT_FALSE(net.a.dev->send(ipPacket(net.a.meshIp, ip4(100, 64, 0, 99), "x"), net.now));
}

TEST(WgDevice, ResponderWaitsForTheInitiatorsFirstMessage) {
    Net net;
    net.lose = [&](const Datagram& d) { return d.type() == kData && same(d.from, net.a.endpoint); };
    ASSERT_TRUE(net.send(net.a, "lost"));
    EXPECT_TRUE(net.b.delivered.empty());
    // B has answered but has no confirmed session: its packet waits, and it
    // starts no handshake of its own.
    size_t mark = net.sent.size();
    ASSERT_TRUE(net.send(net.b, "reply"));
    EXPECT_TRUE(net.sentBy(net.b, kData, mark).empty());
    EXPECT_TRUE(net.sentBy(net.b, kInit, mark).empty());
    net.lose = [](const Datagram&) { return false; };
    ASSERT_TRUE(net.send(net.a, "again"));
    ASSERT_EQ(net.b.delivered.size(), 1u);
    ASSERT_EQ(net.a.delivered.size(), 1u);
    EXPECT_EQ(Net::payloadOf(net.a.delivered[0]), "reply");
}

TEST(WgDevice, ReplaysAreRefused) {
    Net net;
    net.connect();
    auto initiation = net.sentBy(net.a, kInit).at(0);
    auto data = net.sentBy(net.a, kData).at(0);
    net.b.dev->receive(data.bytes, data.from, net.now);
    net.run();
    EXPECT_EQ(net.b.delivered.size(), 1u);
    size_t mark = net.sent.size();
    net.b.dev->receive(initiation.bytes, initiation.from, net.now + 1s);
    net.run();
    EXPECT_TRUE(net.sentBy(net.b, kResp, mark).empty()) << "an old initiation got a response";
    EXPECT_EQ(net.b.dev->counters().replays, 2u);
    EXPECT_EQ(net.b.dev->counters().handshakesCompleted, 1u);
}

TEST(WgDevice, EveryTamperedByteIsRefused) {
    Net net;
    net.lose = [](const Datagram&) { return true; };
    ASSERT_TRUE(net.send(net.a, "x"));
    auto init = net.sentBy(net.a, kInit).at(0);
    // mac2 is read only under load; every byte before it is covered.
    for (size_t i = 0; i < wg::kInitiationSize - wg::kMac2Size; ++i) {
        auto bad = init.bytes;
        bad[i] ^= 0x01;
        net.b.dev->receive(bad, init.from, net.now);
    }
    EXPECT_TRUE(net.sentBy(net.b, kResp).empty());
    EXPECT_EQ(net.b.dev->counters().invalidMessages, wg::kInitiationSize - wg::kMac2Size);

    net.lose = [](const Datagram&) { return false; };
    net.b.dev->receive(init.bytes, init.from, net.now);
    net.run();
    ASSERT_EQ(net.b.delivered.size(), 1u) << "the untouched initiation and the queued packet";
    ASSERT_TRUE(net.send(net.a, "second"));
    auto data = net.sentBy(net.a, kData).back();
    uint64_t before = net.b.dev->counters().invalidMessages;
    for (size_t i = 0; i < data.bytes.size(); ++i) {
        auto bad = data.bytes;
        bad[i] ^= 0x80;
        net.b.dev->receive(bad, data.from, net.now);
    }
    EXPECT_EQ(net.b.delivered.size(), 2u);
    EXPECT_EQ(net.b.dev->counters().invalidMessages - before, data.bytes.size());
}

TEST(WgDevice, InnerSourceMustBeAnAllowedIpOfTheSender) {
    Net net;
    net.connect();
    net.b.dev->send(ipPacket(ip4(100, 64, 0, 99), net.a.meshIp, "spoofed"), net.now);
    net.b.dev->send(ipPacket(net.a.meshIp, net.a.meshIp, "a's own address"), net.now);
    net.run();
    EXPECT_TRUE(net.a.delivered.empty());
    EXPECT_EQ(net.a.dev->counters().disallowedSource, 2u);
}

TEST(WgDevice, PassiveKeepaliveAnswersSilence) {
    Net net;
    net.connect();
    size_t mark = net.sent.size();
    net.advance(9s);
    EXPECT_TRUE(net.sentBy(net.b, kData, mark).empty());
    net.advance(2s);
    auto keepalives = net.sentBy(net.b, kData, mark);
    ASSERT_EQ(keepalives.size(), 1u);
    EXPECT_EQ(keepalives[0].bytes.size(), wg::kTransportMinSize);
    EXPECT_TRUE(net.a.delivered.empty()) << "a keepalive is not a packet";
    net.advance(30s);
    EXPECT_EQ(net.sentBy(net.b, kData, mark).size(), 1u) << "keepalives answer data, not each other";
}

TEST(WgDevice, SentDataWithoutAnswerStartsAHandshake) {
    Net net;
    net.connect();
    net.lose = [&](const Datagram& d) { return same(d.from, net.b.endpoint); };
    size_t mark = net.sent.size();
    ASSERT_TRUE(net.send(net.a, "anyone?"));
    net.advance(14s);
    EXPECT_TRUE(net.sentBy(net.a, kInit, mark).empty());
    net.advance(2s);
    EXPECT_EQ(net.sentBy(net.a, kInit, mark).size(), 1u);
}

TEST(WgDevice, OnlyTheInitiatorRekeysForAge) {
    Net net;
    net.connect();
    net.advance(121s);
    size_t mark = net.sent.size();
    ASSERT_TRUE(net.send(net.b, "from the responder"));
    EXPECT_TRUE(net.sentBy(net.b, kInit, mark).empty());
    EXPECT_TRUE(net.sentBy(net.a, kInit, mark).empty());
    ASSERT_TRUE(net.send(net.a, "from the initiator"));
    EXPECT_EQ(net.sentBy(net.a, kInit, mark).size(), 1u);
    EXPECT_EQ(net.a.dev->counters().handshakesCompleted, 2u);
    // The old session carried the packet; the new one carries the next.
    EXPECT_EQ(net.b.delivered.size(), 2u);
    ASSERT_TRUE(net.send(net.a, "on the new session"));
    EXPECT_EQ(net.b.delivered.size(), 3u);
}

TEST(WgDevice, OldSessionsAreNotUsed) {
    Net net;
    net.connect();
    net.lose = [](const Datagram&) { return true; };
    net.advance(181s);
    EXPECT_FALSE(net.statsOf(net.a).sessionValid);
    net.lose = [](const Datagram&) { return false; };
    size_t mark = net.sent.size();
    ASSERT_TRUE(net.send(net.b, "after expiry"));
    // B cannot send on the expired session: it starts a handshake, and
    // the packet follows it.
    EXPECT_EQ(net.sentBy(net.b, kInit, mark).size(), 1u);
    ASSERT_EQ(net.a.delivered.size(), 1u);
}

TEST(WgDevice, HandshakeRetriesThenGivesUp) {
    Net net;
    net.lose = [&](const Datagram& d) { return same(d.to, net.b.endpoint); };
    ASSERT_TRUE(net.send(net.a, "into the void"));
    net.advance(100s);
    size_t tries = net.sentBy(net.a, kInit).size();
    // Every 5 s and a little for 90 s.
    EXPECT_GE(tries, 16u);
    EXPECT_LE(tries, 19u);
    EXPECT_EQ(net.a.dev->counters().packetsDroppedFromQueue, 1u);
    net.advance(60s);
    EXPECT_EQ(net.sentBy(net.a, kInit).size(), tries) << "still trying after giving up";
    net.lose = [](const Datagram&) { return false; };
    ASSERT_TRUE(net.send(net.a, "later"));
    EXPECT_EQ(net.b.delivered.size(), 1u);
}

TEST(WgDevice, KeysAreForgottenAfterThreeRejectTimes) {
    Net net;
    net.connect();
    EXPECT_GT(net.a.dev->indexCount(), 0u);
    net.advance(539s);
    EXPECT_GT(net.a.dev->indexCount(), 0u);
    net.advance(2s);
    EXPECT_EQ(net.a.dev->indexCount(), 0u);
    EXPECT_EQ(net.b.dev->indexCount(), 0u);
}

// Handshake messages with a good mac1 and nothing else, as a flood would
// send them.
std::vector<uint8_t> floodMessage(const wg::Key& victim, wg::Time now) {
    std::vector<uint8_t> m(wg::kInitiationSize);
    wg::randomBytes(m.data(), m.size());
    m[0] = 1, m[1] = m[2] = m[3] = 0;
    wg::CookieJar(victim).addMacs(m, now);
    return m;
}

TEST(WgDevice, UnderLoadCookiesComeFirst) {
    wg::Limits limits;
    limits.underLoadHandshakes = 4;
    Net net(limits);
    wg::Key bPublic = net.b.dev->publicKey();
    AddrPort flooder{ip4(10, 9, 9, 9), 999};
    auto flood = [&] {
        for (int i = 0; i < 10; ++i) net.b.dev->receive(floodMessage(bPublic, net.now), flooder, net.now);
    };
    flood();
    auto c = net.b.dev->counters();
    EXPECT_EQ(c.cookieRepliesSent, 6u) << "the first four were handled, the rest under load";
    EXPECT_EQ(c.handshakesCompleted, 0u);

    // A's initiation gets a cookie, not a response.
    ASSERT_TRUE(net.send(net.a, "busy?"));
    EXPECT_EQ(net.a.dev->counters().cookiesTaken, 1u);
    EXPECT_TRUE(net.sentBy(net.b, kResp).empty());
    EXPECT_TRUE(net.b.delivered.empty());
    // Its retry carries mac2 and goes through while the flood goes on.
    net.advance(5s);
    flood();
    net.advance(1s);
    EXPECT_EQ(net.sentBy(net.b, kResp).size(), 1u);
    ASSERT_EQ(net.b.delivered.size(), 1u);
    // Replaying A's good initiation (mac2 and all) under load: the rate
    // limiter lets a burst through (to be refused as replays), then stops.
    auto init = net.sentBy(net.a, kInit).back();
    flood();
    for (int i = 0; i < 20; ++i) net.b.dev->receive(init.bytes, init.from, net.now);
    c = net.b.dev->counters();
    EXPECT_GT(c.rateLimited, 10u);
    EXPECT_LE(net.b.dev->rateLimiterSize(), 1u);
    EXPECT_TRUE(net.sentBy(net.b, kCookie).size() >= 12u);
    EXPECT_TRUE(std::all_of(net.sent.begin(), net.sent.end(), [&](const Datagram& d) {
        return d.type() != kCookie || same(d.to, flooder) || same(d.to, net.a.endpoint);
    }));
}

TEST(WgDevice, EndpointFollowsTheSender) {
    Net net;
    net.connect();
    AddrPort moved{ip4(10, 0, 0, 77), 4077};
    ASSERT_TRUE(net.a.dev->send(ipPacket(net.a.meshIp, net.b.meshIp, "from elsewhere"), net.now));
    Datagram d = net.wire.back();
    net.wire.pop_back();
    net.b.dev->receive(d.bytes, moved, net.now);
    ASSERT_TRUE(net.statsOf(net.b).endpoint);
    EXPECT_TRUE(same(*net.statsOf(net.b).endpoint, moved));
    net.wire.clear();
    net.b.dev->send(ipPacket(net.b.meshIp, net.a.meshIp, "answer"), net.now);
    ASSERT_FALSE(net.wire.empty());
    EXPECT_TRUE(same(net.wire.back().to, moved));
}

TEST(WgDevice, RemovedPeersLoseTheirSessions) {
    Net net;
    net.connect();
    net.b.dev->setPeers({}, net.now);
    EXPECT_EQ(net.b.dev->indexCount(), 0u);
    EXPECT_TRUE(net.b.dev->stats(net.now).empty());
    uint64_t before = net.b.dev->counters().invalidMessages;
    ASSERT_TRUE(net.send(net.a, "still there?"));
    EXPECT_EQ(net.b.delivered.size(), 1u);
    EXPECT_EQ(net.b.dev->counters().invalidMessages, before + 1);
    // Unanswered, A starts handshakes of its own: B refuses each for its
    // unknown key and completes none.
    net.advance(30s);
    EXPECT_GE(net.sentBy(net.a, kInit).size(), 2u);
    EXPECT_EQ(net.b.dev->counters().unknownKeyInitiations, net.sentBy(net.a, kInit).size() - 1);
    EXPECT_EQ(net.b.dev->counters().handshakesCompleted, 1u);
    EXPECT_TRUE(net.sentBy(net.b, kResp, 2).empty());
}

// A device that dials in (a phone with a fixed configuration): B knows its
// key and address but not where it is; it cannot start a handshake, answers
// A's, and then sends to the address A wrote from.
TEST(WgDevice, PeerWithoutEndpointIsFoundByItsFirstHandshake) {
    Net net({}, false);
    wg::PeerConfig roaming = net.config(net.a);
    roaming.endpoint.reset();
    EXPECT_TRUE(net.b.dev->send(ipPacket(net.b.meshIp, net.a.meshIp, "early"), net.now));
    net.advance(6s);
    EXPECT_TRUE(net.sentBy(net.b, kInit).empty());
    EXPECT_FALSE(net.statsOf(net.b).endpoint);

    ASSERT_TRUE(net.send(net.a, "hello"));
    ASSERT_FALSE(net.b.delivered.empty());
    ASSERT_TRUE(net.statsOf(net.b).endpoint);
    EXPECT_TRUE(same(*net.statsOf(net.b).endpoint, net.a.endpoint));
    // The packet that waited goes out once the session stands; a netmap
    // that again names no endpoint keeps the one found.
    net.b.dev->setPeers({roaming}, net.now);
    ASSERT_TRUE(net.send(net.b, "answer"));
    ASSERT_FALSE(net.a.delivered.empty());
    EXPECT_EQ(Net::payloadOf(net.a.delivered.back()), "answer");
}

}  // namespace
