// The coordination channel on byte buffers: the handshake against the
// published test vector of its protocol (cacophony's, produced by another
// implementation of the Noise specification), the step at which each kind
// of wrong key or changed byte fails, the transport under tampering in both
// directions, the message reader's limit, the back-off and the control URL
// with its pinned server key.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backoff.h"
#include "control_channel.h"
#include "control_session.h"
#include "hex.h"
#include "node_key.h"
#include "temp_dir.h"

namespace {

using meshnode::channel::Bytes;
using meshnode::channel::Failure;
using meshnode::channel::Initiator;
using meshnode::channel::KeyPair;
using meshnode::channel::Key;
using meshnode::channel::Responder;
using meshnode::channel::Transport;
using Buf = std::vector<uint8_t>;

// The text must be exactly 64 hex digits: a shorter one leaves zeros at the end of the key, a
// longer one would be copied past its end.
Key key(const std::string& hexText) {
    std::string b = kvtest::unhex(hexText);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

// Passes on a pointer and a size, so the buffer has to live as long as the result is used. A
// temporary string in the same call does, since it lasts until the end of the full expression.
Bytes bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
Bytes bytes(const Buf& b) { return {b.data(), b.size()}; }
std::string hex(const Buf& b) { return kvtest::hex(b.data(), b.size()); }
std::string text(const Buf& b) { return {b.begin(), b.end()}; }

Key freshKey() { return wg::generatePrivateKey(); }

TEST(ControlChannel, PublishedVector) {
    // Noise_IK_25519_ChaChaPoly_BLAKE2s from cacophony's vectors
    // (vectors/cacophony.txt): prologue "John Galt", fixed keys, six messages.
    const Key initStatic = key("e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1");
    const Key initEphemeral = key("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a");
    const Key respStatic = key("4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893");
    const Key respEphemeral = key("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b");
    const Key respPublic = key("31e0303fd6418d2f8c0e78b91f22e8caed0fbe48656dcf4767e4834f701b8f62");
    const std::string prologue = kvtest::unhex("4a6f686e2047616c74");
    struct Message {
        const char* payload;
        const char* ciphertext;
    } messages[] = {
        {"4c756477696720766f6e204d69736573",
         "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79440b03ddc7aac5123d06a1b23b71670e32e76c28239a7ca4"
         "ac8f784de7e44c1adbfc6e83fef7352a58d9d56157400c0a737b1d171ce368229c7b752ac25b8faf4eca690f6d896f543be02c996ab2b8"
         "6b76"},
        {"4d757272617920526f746862617264",
         "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f144808843d9b5a8927f0ac9655ef76833bc7e5561f42e691ac8404e"
         "fd6fbd6308b6a27c"},
        {"462e20412e20486179656b", "2c256ed08fcd08c2980f954ee4beaccb61c9581340f5dd2fd1cf3b"},
        {"4361726c204d656e676572", "d6033f70eee20945c7c9dba304e397ee3b284ff5e00fd9efb095d3"},
        {"4a65616e2d426170746973746520536179", "a9c068ca5d8babf72560652d8e851adbfac35c8a66e810d560863173e96adf4cfe"},
        {"457567656e2042f6686d20766f6e2042617765726b",
         "2a09d8f459e5927e40fdd2eddc99bdafb04e13a26f145cb5cfe9e6ba34c94331ebc17d5156"},
    };
    // Makes sure first that the vector's server key pair fits together under this curve code, so
    // that a later mismatch points at the handshake.
    ASSERT_EQ(wg::publicKeyOf(respStatic), respPublic);

    // The ephemeral keys are given here, which makes every output byte predictable; the other
    // tests leave them out and get fresh ones.
    Initiator ini(KeyPair::of(initStatic), respPublic, bytes(prologue), initEphemeral);
    Responder resp(KeyPair::of(respStatic), bytes(prologue), respEphemeral);
    // With this 16-byte payload the message is 112 bytes long: 32 for the ephemeral key, 48 for
    // the sealed static key with its tag, and 32 for the sealed payload with its tag.
    Buf m0 = ini.initiation(bytes(kvtest::unhex(messages[0].payload)));
    EXPECT_EQ(hex(m0), messages[0].ciphertext);
    Buf payload;
    ASSERT_EQ(resp.readInitiation(bytes(m0), &payload), Failure::None);
    EXPECT_EQ(hex(payload), messages[0].payload);
    // The node's static key travels sealed, so the server can only know it by having opened the
    // message.
    EXPECT_EQ(resp.initiatorStatic(), wg::publicKeyOf(initStatic));

    Buf m1;
    // respond() continues from the state readInitiation() left, so it may only follow a successful
    // read.
    auto respT = resp.respond(m1, bytes(kvtest::unhex(messages[1].payload)));
    ASSERT_TRUE(respT);
    EXPECT_EQ(hex(m1), messages[1].ciphertext);
    Failure failure;
    auto iniT = ini.readResponse(bytes(m1), failure, &payload);
    ASSERT_TRUE(iniT) << int(failure);
    EXPECT_EQ(hex(payload), messages[1].payload);
    const char* handshakeHash = "48f3cb8bc9319da4ba1e9933991b1c4ed4034f1f126a76d3a1fbcfd7f94248d4";
    // Both ends must arrive at the same hash over the whole exchange, and at the published one.
    EXPECT_EQ(kvtest::hex(iniT->handshakeHash().data(), 32), handshakeHash);
    EXPECT_EQ(kvtest::hex(respT->handshakeHash().data(), 32), handshakeHash);

    // Transport messages alternate, initiator first.
    for (size_t i = 2; i < std::size(messages); ++i) {
        // Even numbers go from the initiator to the responder, odd ones back. Each direction
        // counts its own messages, so they have to be sealed and opened in exactly this order.
        Transport& from = i % 2 == 0 ? *iniT : *respT;
        Transport& to = i % 2 == 0 ? *respT : *iniT;
        Buf sealed, opened;
        ASSERT_TRUE(from.seal(bytes(kvtest::unhex(messages[i].payload)), sealed));
        EXPECT_EQ(hex(sealed), messages[i].ciphertext) << "message " << i;
        ASSERT_TRUE(to.open(bytes(sealed), opened)) << "message " << i;
        EXPECT_EQ(hex(opened), messages[i].payload);
    }
}

// One handshake with the production prologue, with a hook on each message
// on the way, and what each side made of it.
struct Handshake {
    // The defaults give a good handshake; a test overrides just the fields it is about before it
    // calls go().
    Key nodeStatic = freshKey(), serverStatic = freshKey();
    // Computed once, when the object is made. A test that later replaces serverStatic must replace
    // this too, or the node pins the old key.
    Key pinned = wg::publicKeyOf(serverStatic);  // what the node pins
    std::string nodePrologue{meshnode::channel::kPrologue}, nodeProtocol{meshnode::channel::kProtocolName};
    // The hooks get the message by reference and may edit it, cut it or replace it as a whole.
    std::function<void(Buf&)> onInitiation = [](Buf&) {};
    std::function<void(Buf&)> onResponse = [](Buf&) {};

    // atNode keeps None when the server refuses the initiation, because the node then gets nothing
    // to read. It says something only when atServer is None.
    Failure atServer = Failure::None, atNode = Failure::None;
    std::optional<Transport> node, server;
    Key provenNode{};

    void go() {
        Initiator ini(KeyPair::of(nodeStatic), pinned, bytes(nodePrologue), std::nullopt, nodeProtocol);
        // The responder takes its own default prologue and protocol name, so a changed
        // nodePrologue or nodeProtocol makes the two sides start from different hashes.
        Responder resp(KeyPair::of(serverStatic));
        Buf m0 = ini.initiation();
        onInitiation(m0);
        atServer = resp.readInitiation(bytes(m0));
        // No response is made after a refusal, so both transports stay empty.
        if (atServer != Failure::None) return;
        provenNode = resp.initiatorStatic();
        Buf m1;
        // The server has its transport as soon as it has answered, before it is known whether the
        // node accepts. After a forged response `server` is set and `node` is not.
        server = resp.respond(m1);
        onResponse(m1);
        node = ini.readResponse(bytes(m1), atNode);
    }
};

// A response made from the initiation by someone who reads it with the
// server's key but computes `se` with `nodeStaticGuess` instead of the
// node's key: a server that does not know the node's key.
Buf responseWithoutTheNodeKey(const Buf& initiation, const Key& serverStatic, const Key& nodeStaticGuess) {
    using meshnode::channel::SymmetricState;
    // The steps below follow the responder's side of Noise IK by hand. Each mix has to come in the
    // protocol's order, since every tag depends on all that was mixed before it.
    SymmetricState st(meshnode::channel::kProtocolName, bytes(std::string(meshnode::channel::kPrologue)));
    Key serverPublic = wg::publicKeyOf(serverStatic);
    // In IK the initiator knows the responder's static key in advance, so its public half is
    // hashed before the first message.
    st.mixHash(wg::bytesOf(serverPublic));
    Key re;
    std::copy(initiation.begin(), initiation.begin() + 32, re.begin());
    st.mixHash(wg::bytesOf(re));
    // The `es` step from the server's end: its static key with the node's ephemeral one.
    EXPECT_TRUE(st.mixDh(serverStatic, re));
    Buf plain;
    // Bytes 32 to 79 are the node's static key sealed, 32 bytes of key and 16 of tag. Opening it
    // needs only the server's private key.
    EXPECT_TRUE(st.decryptAndHash({initiation.data() + 32, 48}, plain));
    Key rs;
    std::copy(plain.begin(), plain.end(), rs.begin());
    EXPECT_TRUE(st.mixDh(serverStatic, rs));
    // Bytes 80 to 95 are the tag of the empty payload. Opening it also brings the hash up to where
    // the node's stands.
    EXPECT_TRUE(st.decryptAndHash({initiation.data() + 80, 16}, plain));
    Key e = freshKey(), ePub = wg::publicKeyOf(e);
    Buf out(ePub.begin(), ePub.end());
    st.mixHash(wg::bytesOf(ePub));
    EXPECT_TRUE(st.mixDh(e, re));
    // The one step that departs from a real response. Everything before it matches the node's
    // state, so the node fails only when it opens the payload.
    EXPECT_TRUE(st.mixDh(e, wg::publicKeyOf(nodeStaticGuess)));
    // Appends the 16-byte tag of an empty payload behind the 32-byte ephemeral key, which makes
    // the usual 48 bytes.
    st.encryptAndHash({}, out);
    return out;
}

// An initiation that names `claimed` as the node's key, made by someone
// who does not hold it (`ss` computed with another private key).
Buf initiationClaiming(const Key& claimed, const Key& serverPublic) {
    using meshnode::channel::SymmetricState;
    // Writes the initiator's side by hand, because Initiator would derive the named static key
    // from the private key it is given.
    SymmetricState st(meshnode::channel::kProtocolName, bytes(std::string(meshnode::channel::kPrologue)));
    st.mixHash(wg::bytesOf(serverPublic));
    Key e = freshKey(), ePub = wg::publicKeyOf(e);
    Buf out(ePub.begin(), ePub.end());
    st.mixHash(wg::bytesOf(ePub));
    // `es` needs only a fresh ephemeral key and the server's public one, so anyone can do it. The
    // server will therefore open the claimed key without complaint.
    EXPECT_TRUE(st.mixDh(e, serverPublic));
    st.encryptAndHash(wg::bytesOf(claimed), out);
    // `ss` needs the private half of the claimed key. A random one gives another secret, so the
    // payload's tag fails at the server.
    EXPECT_TRUE(st.mixDh(freshKey(), serverPublic));
    st.encryptAndHash({}, out);
    return out;
}

TEST(ControlChannel, HandshakeFailsAtTheRightStep) {
    struct Case {
        const char* name;
        std::function<void(Handshake&)> setUp;
        // The step follows from the bytes hit. In the initiation, 0 to 31 are the ephemeral key,
        // 32 to 79 the sealed static key and 80 to 95 the payload's tag. A changed ephemeral gives
        // another `es` secret and shows up at the sealed key, hence S; in the response no sealed
        // key follows, hence Payload. A zero ephemeral gives an all-zero shared secret, which is
        // refused at the key agreement itself, as Es or Ee.
        Failure atServer, atNode;
    } cases[] = {
        {"a good handshake", [](Handshake&) {}, Failure::None, Failure::None},
        {"the node pins another server key (or meets an impostor)",
         [](Handshake& r) { r.pinned = wg::publicKeyOf(freshKey()); }, Failure::S, Failure::None},
        {"another prologue", [](Handshake& r) { r.nodePrologue = "korvane-mesh coordination 2"; }, Failure::S,
         Failure::None},
        {"another protocol name", [](Handshake& r) { r.nodeProtocol = "Noise_IK_25519_ChaChaPoly_BLAKE2b"; }, Failure::S,
         Failure::None},
        {"a node that names a key it does not hold",
         [](Handshake& r) {
             // Copied out of the object so that the hook can capture plain values rather than a
             // reference to it.
             Key serverPublic = r.pinned, someoneElse = wg::publicKeyOf(freshKey());
             r.onInitiation = [=](Buf& m) { m = initiationClaiming(someoneElse, serverPublic); };
         },
         Failure::Payload, Failure::None},
        {"a server that does not know the node's key",
         [](Handshake& r) {
             Key server = r.serverStatic;
             // The forgery needs the initiation's bytes, so it is computed when that passes and
             // then put in place of the real response. The initiation itself goes on unchanged,
             // which is why the server reports no failure.
             r.onInitiation = [=, &r](Buf& m) {
                 Buf forged = responseWithoutTheNodeKey(m, server, freshKey());
                 r.onResponse = [forged](Buf& resp) { resp = forged; };
             };
         },
         Failure::None, Failure::Payload},
        {"a response from someone without the server key",
         [](Handshake& r) { r.onResponse = [](Buf& m) { wg::randomBytes(m.data(), m.size()); }; }, Failure::None,
         Failure::Payload},
        {"the initiation's ephemeral changed", [](Handshake& r) { r.onInitiation = [](Buf& m) { m[0] ^= 1; }; }, Failure::S,
         Failure::None},
        {"the initiation's sealed key changed", [](Handshake& r) { r.onInitiation = [](Buf& m) { m[40] ^= 1; }; },
         Failure::S, Failure::None},
        {"the initiation's payload tag changed", [](Handshake& r) { r.onInitiation = [](Buf& m) { m[95] ^= 0x80; }; },
         Failure::Payload, Failure::None},
        {"the initiation cut short", [](Handshake& r) { r.onInitiation = [](Buf& m) { m.pop_back(); }; }, Failure::Length,
         Failure::None},
        {"an initiation with a zero ephemeral", [](Handshake& r) { r.onInitiation = [](Buf& m) { std::fill_n(m.begin(), 32, 0); }; },
         Failure::Es, Failure::None},
        {"the response's ephemeral changed", [](Handshake& r) { r.onResponse = [](Buf& m) { m[5] ^= 1; }; }, Failure::None,
         Failure::Payload},
        {"the response's tag changed", [](Handshake& r) { r.onResponse = [](Buf& m) { m[47] ^= 1; }; }, Failure::None,
         Failure::Payload},
        {"a response with a zero ephemeral", [](Handshake& r) { r.onResponse = [](Buf& m) { std::fill_n(m.begin(), 32, 0); }; },
         Failure::None, Failure::Ee},
        {"the response cut short", [](Handshake& r) { r.onResponse = [](Buf& m) { m.resize(40); }; }, Failure::None,
         Failure::Length},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake r;
        c.setUp(r);
        r.go();
        EXPECT_EQ(int(r.atServer), int(c.atServer));
        // After a refusal at the server there is no proven key and no node result to compare.
        if (c.atServer != Failure::None) continue;
        // For a response that was tampered with, the server has still learned the node's true key,
        // since the initiation was in order.
        EXPECT_EQ(r.provenNode, wg::publicKeyOf(r.nodeStatic));
        EXPECT_EQ(int(r.atNode), int(c.atNode));
        EXPECT_EQ(r.node.has_value(), c.atNode == Failure::None);
        if (!r.node) continue;
        // Both ends hold the same keys: each direction opens what the other sealed.
        EXPECT_EQ(r.node->handshakeHash(), r.server->handshakeHash());
        Buf sealed, opened;
        ASSERT_TRUE(r.node->seal(bytes(std::string("{\"op\":\"status\"}")), sealed));
        ASSERT_TRUE(r.server->open(bytes(sealed), opened));
        EXPECT_EQ(text(opened), "{\"op\":\"status\"}");
        // Emptied before reuse, so that it holds just the one message that goes to open().
        sealed.clear();
        ASSERT_TRUE(r.server->seal(bytes(std::string("{\"ok\":true}")), sealed));
        ASSERT_TRUE(r.node->open(bytes(sealed), opened));
        EXPECT_EQ(text(opened), "{\"ok\":true}");
    }
}

TEST(ControlChannel, EachHandshakeHasItsOwnKeys) {
    // The same keys twice: fresh ephemerals give unrelated sessions, so a
    // message of one session does not open in another (a replayed session).
    Handshake a, b;
    // All three keys are copied, the pin included, because it was derived from the server key that
    // b was created with. Only the ephemeral keys still differ.
    b.nodeStatic = a.nodeStatic;
    b.serverStatic = a.serverStatic;
    b.pinned = a.pinned;
    a.go();
    b.go();
    ASSERT_TRUE(a.node && b.server);
    EXPECT_NE(a.node->handshakeHash(), b.node->handshakeHash());
    Buf sealed, opened;
    ASSERT_TRUE(a.node->seal(bytes(std::string("{}")), sealed));
    // Both would be the first message from node to server, so the counter agrees and only the
    // session's keys can make it fail.
    EXPECT_FALSE(b.server->open(bytes(sealed), opened));
}

TEST(ControlChannel, TamperedTransportMessagesNeverOpen) {
    // Four messages m0..m3 sealed in order; the receiver gets them as the
    // row says. Once one fails, every later one fails too.
    struct Case {
        const char* name;
        std::function<std::vector<Buf>(std::vector<Buf>)> onTheWay;
        // Messages are opened under a running counter, so a shift shows at once: with m1 dropped,
        // m2 arrives where m1 is expected and only m0 has opened. A replayed m0 fails in the same
        // place. Cutting m2 short lets m0 and m1 through, hence 2.
        size_t opened;  // how many open before the first failure
    } cases[] = {
        {"as sent", [](auto m) { return m; }, 4},
        {"a changed byte in the text", [](auto m) { m[1][2] ^= 1; return m; }, 1},
        {"a changed byte in the tag", [](auto m) { m[1].back() ^= 0x40; return m; }, 1},
        {"a dropped message", [](auto m) { m.erase(m.begin() + 1); return m; }, 1},
        {"a replayed message", [](auto m) { m.insert(m.begin() + 1, m[0]); return m; }, 1},
        {"reordered messages", [](auto m) { std::swap(m[1], m[2]); return m; }, 1},
        {"a message cut short", [](auto m) { m[2].resize(m[2].size() - 1); return m; }, 2},
        {"an empty message", [](auto m) { m[0].clear(); return m; }, 0},
        {"a message of another session", [](auto m) {
             Handshake other;
             other.go();
             // Cleared first so that the slot holds nothing but the foreign message, which is well
             // sealed but under another session's keys.
             m[0].clear();
             other.node->seal(bytes(std::string("{\"op\":\"netmap\"}")), m[0]);
             return m;
         }, 0},
    };
    // Each direction has its own key and counter, so the whole table runs once for each of them.
    for (bool fromNode : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(fromNode ? "node to server: " : "server to node: ") + c.name);
            Handshake r;
            r.go();
            ASSERT_TRUE(r.node && r.server);
            Transport& from = fromNode ? *r.node : *r.server;
            Transport& to = fromNode ? *r.server : *r.node;
            std::vector<Buf> sent(4);
            for (size_t i = 0; i < sent.size(); ++i)
                ASSERT_TRUE(from.seal(bytes("{\"id\":" + std::to_string(i) + "}"), sent[i]));
            // The row works on its own copy of the sealed messages, taken by value.
            std::vector<Buf> got = c.onTheWay(sent);
            size_t opened = 0;
            bool failed = false;
            // Goes on after the first failure on purpose: the messages that follow must be refused
            // too, even those that arrive unchanged.
            for (const Buf& m : got) {
                Buf plain;
                bool ok = to.open(bytes(m), plain);
                if (ok && !failed) {
                    // The ids run from 0 in sending order, so the number opened so far is also the
                    // id that must come next.
                    EXPECT_EQ(text(plain), "{\"id\":" + std::to_string(opened) + "}");
                    ++opened;
                }
                EXPECT_FALSE(ok && failed) << "a message opened after a failure";
                failed = failed || !ok;
            }
            EXPECT_EQ(opened, c.opened);
        }
}

// The longest text allowed seals to exactly kMaxMessage bytes, so the two constants must be
// changed together. One byte more is refused, and the output stays empty.
TEST(ControlChannel, SealingRefusesTextsOverTheLimit) {
    Handshake r;
    r.go();
    ASSERT_TRUE(r.node && r.server);
    std::string most(meshnode::channel::kMaxPlaintext, 'x');
    Buf sealed, opened;
    ASSERT_TRUE(r.node->seal(bytes(most), sealed));
    EXPECT_EQ(sealed.size(), meshnode::channel::kMaxMessage);
    EXPECT_TRUE(r.server->open(bytes(sealed), opened));
    Buf over;
    EXPECT_FALSE(r.node->seal(bytes(most + "x"), over));
    EXPECT_TRUE(over.empty());
}

TEST(ControlChannel, MessageReaderChunkingsAndLimit) {
    using meshnode::channel::MessageReader;
    Buf stream;
    std::vector<std::string> bodies = {"first", "", std::string(300, 'b'), "last"};
    // The empty body is a message of its own, a header with length 0. The stream is 4 headers of 4
    // bytes and 309 bytes of bodies, 325 in all.
    for (const auto& b : bodies) meshnode::channel::appendFrame(bytes(b), stream);
    // Every chunk size gives the same messages.
    for (size_t chunk : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(64), stream.size()}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        // The limit equals the longest body, so a message of exactly 300 bytes must still pass.
        MessageReader reader(300);
        std::vector<std::string> got;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            // One chunk can complete several messages, so the reader is drained after each feed
            // until it needs more.
            reader.feed({stream.data() + at, std::min(chunk, stream.size() - at)});
            Buf body;
            while (reader.next(body) == MessageReader::Status::Message) got.push_back(text(body));
        }
        EXPECT_EQ(got, bodies);
        EXPECT_EQ(reader.buffered(), 0u);
    }
    // A header over the limit is refused with its fourth byte, before any
    // byte of the body; nothing is taken after that.
    MessageReader reader(300);
    const uint8_t header[] = {0, 0, 1, 45};  // 301
    Buf body;
    // Three bytes of the header decide nothing yet, even though they already show a length of at
    // least 256.
    reader.feed({header, 3});
    EXPECT_EQ(reader.next(body), MessageReader::Status::NeedMore);
    reader.feed({header + 3, 1});
    EXPECT_EQ(reader.next(body), MessageReader::Status::TooLong);
    EXPECT_EQ(reader.announced(), 301u);
    // These are valid frames, but the reader has lost its place in the stream. It stays refused
    // and keeps none of the bytes, so a peer cannot make it grow.
    reader.feed(bytes(stream));
    EXPECT_EQ(reader.next(body), MessageReader::Status::TooLong);
    EXPECT_EQ(reader.buffered(), 0u);
    // The largest length the header can say.
    MessageReader big;
    const uint8_t most[] = {0xFF, 0xFF, 0xFF, 0xFF};
    big.feed({most, 4});
    EXPECT_EQ(big.next(body), MessageReader::Status::TooLong);
    // The length must be handled unsigned: as a signed 32-bit value this would be -1 and slip
    // under the limit.
    EXPECT_EQ(big.announced(), 0xFFFFFFFFu);
}

TEST(ControlBackoff, DoublesToItsCeilingWithJitterAndStartsOver) {
    using std::chrono::milliseconds;
    // The lowest, the middle and the highest random value, to cover both ends of the jitter.
    for (uint32_t random : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(random);
        meshnode::Backoff b(milliseconds(250), milliseconds(30000), [=] { return random; });
        int64_t step = 250;
        for (int i = 0; i < 12; ++i) {
            int64_t wait = b.next().count();
            // A wait lies within a quarter of its step either way. For 250 ms that is 187 to 312
            // in whole milliseconds, the upper bound being 250 * 5 / 4 + 1 = 313, exclusive.
            EXPECT_GE(wait, step * 3 / 4);
            EXPECT_LT(wait, step * 5 / 4 + 1);
            // The steps run 250, 500 and so on to 16000; the next would be 32000 and is held at
            // 30000, so the twelve rounds include several at the ceiling.
            step = std::min<int64_t>(step * 2, 30000);
        }
        EXPECT_EQ(step, 30000);
        b.reset();
        // After reset() the wait is back in the range of the first step.
        EXPECT_LT(b.next().count(), 313);
    }
}

TEST(ControlEndpoint, UrlFragmentOrPinFile) {
    // 62 zeros and "a1" make the 64 lower-case digits a key needs; the rows that fail do so by
    // departing from this form.
    const std::string pub = "serverpub:" + std::string(62, '0') + "a1";
    const Key expected = key(std::string(62, '0') + "a1");
    struct Case {
        const char* name;
        std::string url;
        // No value means that no file is written, which gives another error than a file that holds
        // no key. One newline after the key is accepted; a leading space or further lines are not.
        std::optional<std::string> pinFile;  // content of control.pub
        std::string error;                   // a part of it; empty: success
    } cases[] = {
        {"key in the fragment", "tcp://127.0.0.1:8390#" + pub, std::nullopt, ""},
        {"the fragment wins over the file", "tcp://127.0.0.1:8390#" + pub, "serverpub:" + std::string(64, 'f'), ""},
        {"key in control.pub", "tcp://127.0.0.1:8390", pub + "\n", ""},
        {"no URL: the default server, key in control.pub", "", pub, ""},
        {"control.pub with more than the line", "tcp://127.0.0.1:8390", " " + pub + "\n\n", "not a server key"},
        {"a fragment that is no key", "tcp://127.0.0.1:8390#nodepub:" + std::string(64, '0'), std::nullopt,
         "the part after \"#\" must be the server key"},
        {"a key one digit short", "tcp://127.0.0.1:8390#" + pub.substr(0, pub.size() - 1), std::nullopt,
         "must be the server key"},
        {"upper-case digits", "tcp://127.0.0.1:8390#serverpub:" + std::string(64, 'A'), std::nullopt,
         "must be the server key"},
        {"neither", "tcp://127.0.0.1:8390", std::nullopt, "names no server key, and "},
        {"control.pub without a key", "tcp://127.0.0.1:8390", "hello\n", "control.pub: not a server key"},
        {"control.pub too long", "tcp://127.0.0.1:8390", pub + std::string(5000, ' '), "not a server key"},
        {"another scheme", "http://127.0.0.1:8390#" + pub, std::nullopt, "this node speaks only tcp://HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, so that no control.pub from an earlier row can supply a
        // key.
        kvtest::TempDir dir;
        if (c.pinFile) std::ofstream(dir.path() + "/control.pub") << *c.pinFile;
        auto ep = meshnode::controlEndpoint(c.url, dir.path());
        if (c.error.empty()) {
            ASSERT_TRUE(ep) << ep.error;
            EXPECT_EQ(ep.value->serverKey, expected);
            EXPECT_EQ(ep.value->hostPort, "127.0.0.1:8390");
            // The fragment is cut off here, so the key does not turn up where the URL is printed.
            // The row without a URL expects the same address, which is the default.
            EXPECT_EQ(ep.value->url, "tcp://127.0.0.1:8390");
        } else {
            ASSERT_FALSE(ep);
            EXPECT_NE(ep.error.find(c.error), std::string::npos) << ep.error;
        }
    }
}

TEST(ControlEndpoint, ServerKeyTextForms) {
    Key k{};
    // Runs from 0xE0 to 0xE0 + 31 = 0xFF without overflow. All bytes differ, so a swapped order
    // would show, and their letters show that the text is lower-case.
    for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(0xE0 + i);
    std::string text = meshnode::serverPublicText(k);
    EXPECT_EQ(text, "serverpub:e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    EXPECT_EQ(meshnode::parseServerPublicText(text), k);
    // The short form keeps the prefix and the first eight digits, four bytes of the key.
    EXPECT_EQ(meshnode::shortKey(text), "serverpub:e0e1e2e3");
    // The same 32 bytes under the other prefix are refused in both directions, so a node's key
    // cannot be pinned as a server's by mistake, nor the reverse.
    EXPECT_FALSE(meshnode::parseServerPublicText(meshnode::publicText(k)));
    EXPECT_FALSE(meshnode::parsePublicText(text));
}

}  // namespace
