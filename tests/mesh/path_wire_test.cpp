// The path-finding messages: each kind read back as written, sealed ones
// opened only by their receiver with the right sender, and every byte of a
// sealed message covered.
#include <gtest/gtest.h>

#include "messages.h"
#include "path_wire.h"

namespace {

using namespace meshnode::pathwire;

// priv must stay declared before pub: members are initialised in the order of declaration, and pub
// is computed from priv.
struct Pair {
    wg::Key priv = wg::generatePrivateKey();
    wg::Key pub = wg::publicKeyOf(priv);
};

// The result of parsing is dereferenced unchecked, so pass only well-formed addresses, with IPv6
// in brackets.
meshnet::AddrPort at(const char* text) { return *meshnet::parseAddrPort(text); }

// One byte repeated throughout, so that ids made from different numbers differ in every position.
Txid txid(uint8_t b) {
    Txid t;
    t.fill(b);
    return t;
}

TEST(MeshPathWire, KindsAreTellableFromWireGuard) {
    Pair node;
    std::vector<uint8_t> probe = writeProbe({node.pub, txid(1)});
    EXPECT_EQ(kindOf(probe), Kind::Probe);
    EXPECT_EQ(probe.size(), kProbeSize);
    auto init = wg::encode(wg::Initiation{});
    EXPECT_FALSE(kindOf({init.data(), init.size()}));
    // None of these is a known kind: an empty message, one of seven bytes, and two that begin with
    // KVMESH but do not end as a known message does.
    for (std::vector<uint8_t> other : {std::vector<uint8_t>{}, std::vector<uint8_t>(7, 'K'),
                                       std::vector<uint8_t>{'K', 'V', 'M', 'E', 'S', 'H', 'P', 2},
                                       std::vector<uint8_t>{'K', 'V', 'M', 'E', 'S', 'H', 'Z', 1}})
        EXPECT_FALSE(kindOf(other));
}

TEST(MeshPathWire, ProbeAndItsReply) {
    Pair node, server, impostor;
    auto probe = readProbe(writeProbe({node.pub, txid(7)}));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->nodeKey, node.pub);
    EXPECT_EQ(probe->txid, txid(7));
    // A probe has a fixed size, so one that is a single byte short is refused.
    std::vector<uint8_t> shortened = writeProbe({node.pub, txid(7)});
    shortened.pop_back();
    EXPECT_FALSE(readProbe(shortened));

    // Both address families are tried, since the IPv6 address is the longer one and its reply must
    // still fit the size of a probe.
    for (const char* observed : {"203.0.113.9:41641", "[2001:db8::5]:7"}) {
        std::vector<uint8_t> reply = sealProbeReply({txid(7), at(observed)}, node.pub, server.priv);
        EXPECT_LE(reply.size(), kProbeSize) << "a reply must never be larger than its probe";
        auto opened = openProbeReply(reply, server.pub, node.priv);
        ASSERT_TRUE(opened) << observed;
        EXPECT_EQ(meshnet::addrPortText(opened->observed), observed);
        EXPECT_EQ(opened->txid, txid(7));
        // Only the pinned server's reply opens.
        EXPECT_FALSE(openProbeReply(sealProbeReply({txid(7), at(observed)}, node.pub, impostor.priv), server.pub,
                                    node.priv));
        // A low-order receiver key seals nothing.
        EXPECT_TRUE(sealProbeReply({txid(7), at(observed)}, wg::Key{}, server.priv).empty());
        // Every byte is covered.
        for (size_t i = 0; i < reply.size(); ++i) {
            std::vector<uint8_t> changed = reply;
            // Flipping a bit always changes the byte, whatever its value, so each round tests a
            // message that really differs in one place.
            changed[i] ^= 0x20;
            EXPECT_FALSE(openProbeReply(changed, server.pub, node.priv)) << i;
        }
    }
}

TEST(MeshPathWire, PathMessagesOpenOnlyForTheirReceiver) {
    Pair a, b, c;
    std::vector<meshnet::AddrPort> many;
    for (int i = 0; i < 20; ++i) many.push_back(at(("192.0.2." + std::to_string(i + 1) + ":41641").c_str()));
    struct Case {
        const char* name;
        PathMessage m;
        size_t candidates;
    } cases[] = {
        {"ping", {PathType::Ping, txid(1), {}, {}}, 0},
        {"pong", {PathType::Pong, txid(2), at("198.51.100.4:9999"), {}}, 0},
        {"call-me-maybe", {PathType::CallMeMaybe, txid(3), {}, {at("192.0.2.1:1"), at("[2001:db8::1]:2")}}, 2},
        {"call-me-maybe beyond the bound", {PathType::CallMeMaybe, txid(4), {}, many}, kMaxCandidates},
    };
    for (const Case& c0 : cases) {
        // The sender's key pair comes first, then the receiver's public key. The receiver opens
        // the message with its own private key alone and learns from it who sent it.
        std::vector<uint8_t> sealed = sealPath(c0.m, a.pub, a.priv, b.pub);
        EXPECT_EQ(kindOf(sealed), Kind::Path);
        auto o = openPath(sealed, b.priv);
        ASSERT_TRUE(o) << c0.name;
        EXPECT_EQ(o->sender, a.pub);
        EXPECT_EQ(o->message.type, c0.m.type) << c0.name;
        EXPECT_EQ(o->message.txid, c0.m.txid) << c0.name;
        EXPECT_EQ(o->message.candidates.size(), c0.candidates) << c0.name;
        // Only a pong carries a source address; the other cases leave it unset.
        if (c0.m.type == PathType::Pong) {
            EXPECT_EQ(meshnet::addrPortText(o->message.source), meshnet::addrPortText(c0.m.source));
        }
        EXPECT_FALSE(openPath(sealed, c.priv)) << c0.name << ": opened by a third node";
        // A sender key swapped for another's does not open: the claim is checked.
        std::vector<uint8_t> claimed = sealed;
        // The sender's public key stands in the open right after the magic, which is why it can be
        // overwritten here without touching the sealed part.
        std::copy(c.pub.begin(), c.pub.end(), claimed.begin() + kMagicSize);
        EXPECT_FALSE(openPath(claimed, b.priv)) << c0.name;
        std::vector<uint8_t> cut(sealed.begin(), sealed.end() - 1);
        EXPECT_FALSE(openPath(cut, b.priv)) << c0.name;
    }
}

TEST(MeshPathWire, RelayFrames) {
    Pair peer;
    std::vector<uint8_t> packet(1400, 0xAB);
    // Each type is given only the fields it carries: a key and a packet, an address and a packet,
    // a key alone, or nothing. An empty packet must also read back, as the UdpOut case shows.
    struct Case {
        RelayFrame f;
    } cases[] = {
        {{RelayType::Send, peer.pub, {}, packet}},
        {{RelayType::Recv, peer.pub, {}, packet}},
        {{RelayType::UdpIn, {}, at("198.51.100.7:5000"), packet}},
        {{RelayType::UdpOut, {}, at("[2001:db8::7]:5000"), {}}},
        {{RelayType::PeerPresent, peer.pub, {}, {}}},
        {{RelayType::PeerGone, peer.pub, {}, {}}},
        {{RelayType::Keepalive, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = writeRelayFrame(c.f);
        auto r = readRelayFrame(bytes);
        ASSERT_TRUE(r) << int(c.f.type);
        EXPECT_EQ(r->type, c.f.type);
        EXPECT_EQ(r->key, c.f.key);
        // Both packets are copied into vectors so that they are compared by content.
        EXPECT_EQ(std::vector<uint8_t>(r->packet.begin(), r->packet.end()),
                  std::vector<uint8_t>(c.f.packet.begin(), c.f.packet.end()));
        if (c.f.type == RelayType::UdpIn || c.f.type == RelayType::UdpOut) {
            EXPECT_EQ(meshnet::addrPortText(r->addr), meshnet::addrPortText(c.f.addr));
        }
        // A frame cut inside its fixed part does not read.
        if (c.f.type != RelayType::Keepalive) {
            EXPECT_FALSE(readRelayFrame({bytes.data(), 2})) << int(c.f.type);
        }
    }
    EXPECT_FALSE(readRelayFrame({}));
    std::vector<uint8_t> unknown{0x42};
    EXPECT_FALSE(readRelayFrame(unknown));
    // A keepalive must end after its type byte; even one more is refused.
    std::vector<uint8_t> keepaliveWithTail{uint8_t(RelayType::Keepalive), 0};
    EXPECT_FALSE(readRelayFrame(keepaliveWithTail));
    // One byte over the limit. The writer signals this with an empty result, so callers have to
    // check for it before sending.
    std::vector<uint8_t> tooLong(kMaxRelayPacket + 1);
    EXPECT_TRUE(writeRelayFrame({RelayType::Send, peer.pub, {}, tooLong}).empty());
    // Built by hand, since the writer refuses to make it: the type byte, a 32-byte key and a
    // packet one byte too long. The reader applies the limit on its own.
    std::vector<uint8_t> oversized(1 + 32 + kMaxRelayPacket + 1);
    oversized[0] = uint8_t(RelayType::Send);
    EXPECT_FALSE(readRelayFrame(oversized));
    // An IPv4 address with stray bytes beyond its four is not an address.
    std::vector<uint8_t> udp = writeRelayFrame({RelayType::UdpIn, {}, at("192.0.2.1:1"), packet});
    // The offset skips the type byte and the one byte before the address, then goes to index 5 of
    // the address. IPv4 uses indexes 0 to 3, so this byte has to be zero.
    udp[1 + 1 + 5] = 1;
    EXPECT_FALSE(readRelayFrame(udp));
}

}  // namespace
