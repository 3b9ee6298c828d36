// The WireGuard primitives against published vectors: BLAKE2s (RFC 7693
// and the BLAKE2 reference's keyed answers), HMAC (RFC 4231) and HKDF
// (RFC 5869) through the same templates the handshake uses; then the
// handshake itself, the message layouts and the replay window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blake2s.h"
#include "crypto.h"
#include "hex.h"
#include "hmac.h"
#include "messages.h"
#include "noise.h"
#include "replay.h"
#include "rpc/sha256.h"

namespace {

using kvtest::hex;
using kvtest::unhex;

// Compares the hash, HMAC and HKDF code with fixed answers, and holds the handshake, message
// layouts and replay window to their own rules. The hash is a template parameter, so one HMAC and
// HKDF are checked with two hashes. The handshake tests play both sides in one process and pass
// message structs directly, leaving byte encoding to the layout tests. The view made here borrows
// the string's bytes, which must outlive its use.
wg::Bytes span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The output length goes into BLAKE2s's starting state, so a 16-byte hash is not the first half of
// the 32-byte one. An empty key gives the unkeyed hash.
std::string blake2s(const std::string& in, size_t outLen = 32, const std::string& key = "") {
    wg::Blake2s h(outLen, span(key));
    h.update(span(in));
    std::string out(outLen, '\0');
    h.final(reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

std::string sequence(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(i);
    return s;
}

TEST(WgBlake2s, Rfc7693) {
    EXPECT_EQ(hex(blake2s("abc")), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    // Appendix E's self-test: unkeyed and keyed hashes of several lengths,
    // for several output lengths, hashed together.
    auto selftestSeq = [](size_t len, uint32_t seed) {
        // A Fibonacci-like sequence modulo 2^32 whose top bytes are the output. With length and
        // seed 3, a wraps to 0x9C07E307, the sums are 0x9C07E308, 0x9C07E309 and 0x380FC611, and
        // the bytes are 9c 9c 38. The arithmetic must stay 32-bit and unsigned.
        uint32_t a = 0xDEAD4BAD * seed, b = 1;
        std::string out;
        for (size_t i = 0; i < len; ++i) {
            uint32_t t = a + b;
            a = b;
            b = t;
            out += char(t >> 24);
        }
        return out;
    };
    wg::Blake2s all(32);
    // Four output lengths by six input lengths, each unkeyed and then with a key as long as the
    // output, feed 48 digests (1152 bytes) into the grand hash. This order is part of the expected
    // value, and a mismatch does not tell which combination failed.
    for (size_t outLen : {16, 20, 28, 32})
        for (size_t inLen : {0, 3, 64, 65, 255, 1024}) {
            std::string in = selftestSeq(inLen, uint32_t(inLen));
            all.update(span(blake2s(in, outLen)));
            all.update(span(blake2s(in, outLen, selftestSeq(outLen, uint32_t(outLen)))));
        }
    uint8_t grand[32];
    all.final(grand);
    EXPECT_EQ(hex(grand, 32), "6a411f08ce25adcdfb02aba641451cec53c598b24f4fc787fbdc88797f4c1dfe");
}

TEST(WgBlake2s, KeyedReferenceAnswers) {
    // Key 00..1f, message 00..(n-1): around the block boundaries.
    struct Case {
        size_t n;
        const char* digest;
    } cases[] = {
        {0, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
        {1, "40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1"},
        {2, "6bb71300644cd3991b26ccd4d274acd1adeab8b1d7914546c1198bbe9fc9d803"},
        {63, "c65382513f07460da39833cb666c5ed82e61b9e998f4b0c4287cee56c3cc9bcd"},
        {64, "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4"},
        {65, "21fe0ceb0052be7fb0f004187cacd7de67fa6eb0938d927677f2398c132317a8"},
        {255, "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd"},
    };
    // The key is padded to a 64-byte block and hashed ahead of the message, so for n = 0 the key
    // block is itself the last one.
    for (const auto& c : cases) EXPECT_EQ(hex(blake2s(sequence(c.n), 32, sequence(32))), c.digest) << c.n;
}

TEST(WgBlake2s, PiecesGiveTheSameHash) {
    // A full block held back must still be compressed as the last one when
    // no more input comes: split 128 bytes at every point.
    std::string in = sequence(128), whole = blake2s(in);
    // At cut 0 the first update is empty, at 64 it ends exactly on a block, and at 128 the second
    // is empty, so only final can compress the held block.
    for (size_t cut = 0; cut <= in.size(); ++cut) {
        wg::Blake2s h(32);
        h.update(span(in.substr(0, cut)));
        h.update(span(in.substr(cut)));
        uint8_t out[32];
        h.final(out);
        EXPECT_EQ(hex(out, 32), hex(whole)) << "cut at " << cut;
    }
}

// Gives rpc::Sha256 the shape the HMAC and HKDF templates take. The block size must be SHA-256's
// own 64 bytes: HMAC pads keys to it, so another value would change the results.
struct Sha256Hash {
    static constexpr size_t kBlockSize = 64;
    using Digest = rpc::Digest;
    rpc::Sha256 h;
    void update(const void* p, size_t n) { h.update(p, n); }
    Digest final() { return h.final(); }
};

template <class H>
std::string hmacHex(const std::string& key, const std::string& msg) {
    auto d = wg::hmac<H>(span(key), span(msg));
    return hex(d.data(), d.size());
}

template <class H>
std::pair<std::string, std::string> hkdfHex(const std::string& salt, const std::string& ikm, const std::string& info,
                                            size_t len) {
    auto prk = wg::hkdfExtract<H>(span(salt), span(ikm));
    std::vector<uint8_t> okm(len);
    wg::hkdfExpand<H>({prk.data(), prk.size()}, span(info), okm);
    return {hex(prk.data(), prk.size()), hex(okm.data(), okm.size())};
}

TEST(WgHmac, Rfc4231AndRfc5869WithSha256) {
    EXPECT_EQ(hmacHex<Sha256Hash>(std::string(20, '\x0b'), "Hi There"),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hmacHex<Sha256Hash>("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmacHex<Sha256Hash>(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

    // 42 bytes take two expand rounds: 32 from the first and the leading 10 of the second, which
    // is chained to the first.
    auto [prk1, okm1] = hkdfHex<Sha256Hash>(sequence(13), std::string(22, '\x0b'), unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    EXPECT_EQ(prk1, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    EXPECT_EQ(okm1, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    auto [prk3, okm3] = hkdfHex<Sha256Hash>("", std::string(22, '\x0b'), "", 42);
    EXPECT_EQ(prk3, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
    EXPECT_EQ(okm3, "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(WgHmac, Blake2sAndTheNoiseKdf) {
    // No standard publishes HMAC-BLAKE2s answers; these come from an
    // independent implementation (Python's hmac and hashlib modules).
    EXPECT_EQ(hmacHex<wg::Blake2s256>("key", "The quick brown fox jumps over the lazy dog"),
              "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0");
    EXPECT_EQ(hmacHex<wg::Blake2s256>(std::string(80, '\xaa'), "msg"),  // a key longer than a block is hashed
              "ba3891309ee930645aac573daf5fe0c7c64bd9c045e03f6bbc0f44a8dde39d5b");
    // KDF3(chaining key 00..1f, "input") is HKDF with an empty info.
    wg::Key ck;
    for (int i = 0; i < 32; ++i) ck[i] = uint8_t(i);
    wg::Key out[3];
    // The chaining key is the salt and "input" the key material; the outputs are consecutive
    // expand blocks, so joined they form one 96-byte HKDF result.
    wg::kdf(out, ck, span("input"));
    EXPECT_EQ(hex(out[0].data(), 32) + hex(out[1].data(), 32) + hex(out[2].data(), 32),
              "87b7f70b24183c6db5dc4f6d9f4c47cdb203321aa2a0bef714896adb3107a040"
              "538a02e1eb2e31b7e4d4b82476d1fe2acf50085d3fb584537279195f5d1f5824"
              "9ad858025593be88de0f9442a589cfe84a88dc19e4753d93684d1c5efc4837f9");
}

TEST(WgCrypto, Tai64nOrdersByTimeAndHidesFineTime) {
    using namespace std::chrono;
    system_clock::time_point epoch{};
    // Eight big-endian bytes of seconds, here 2^62 plus 10, are followed by four of nanoseconds.
    // Big-endian order lets a plain byte comparison order times, as below.
    EXPECT_EQ(hex(wg::tai64n(epoch).data(), 12), "400000000000000a00000000");
    system_clock::time_point t = epoch + seconds(1700000000) + microseconds(123456);
    auto a = wg::tai64n(t), b = wg::tai64n(t + milliseconds(1)), c = wg::tai64n(t + milliseconds(40));
    // One step is 16,777,216 ns. The fractions of a second, 123.456, 124.456 and 163.456 ms, are
    // 7.36, 7.42 and 9.74 steps, so a and b share a step and c lies beyond it.
    EXPECT_EQ(a, b) << "nanoseconds are rounded to 2^24";
    EXPECT_LT(a, c);
}

// ---- the handshake ------------------------------------------------------------

struct Pair {
    wg::Identity i, r;
    Pair() {
        i.privateKey = wg::generatePrivateKey();
        i.publicKey = wg::publicKeyOf(i.privateKey);
        r.privateKey = wg::generatePrivateKey();
        r.publicKey = wg::publicKeyOf(r.privateKey);
    }
};

TEST(WgNoise, BothSidesDeriveTheSameKeys) {
    Pair p;
    wg::Key ss;
    ASSERT_TRUE(wg::dh(ss, p.i.privateKey, p.r.publicKey));
    wg::Key psk{};
    psk[0] = 7;
    for (bool withPsk : {false, true}) {
        wg::Key q = withPsk ? psk : wg::Key{};
        wg::Initiation init;
        wg::InitiatorState st;
        ASSERT_TRUE(wg::createInitiation(init, st, p.i, p.r.publicKey, ss, 11, wg::tai64n({})));
        // The initiator's public key arrives inside the message, so the responder learns it only
        // while consuming it and asks this callback for the matching shared secret. Returning
        // nullopt refuses the sender.
        auto in = wg::consumeInitiation(init, p.r, [&](const wg::Key& k) -> std::optional<wg::Key> {
            wg::Key out;
            if (k != p.i.publicKey || !wg::dh(out, p.r.privateKey, k)) return std::nullopt;
            return out;
        });
        ASSERT_TRUE(in);
        EXPECT_EQ(in->peerPublic, p.i.publicKey);
        EXPECT_EQ(in->remoteIndex, 11u);
        wg::Response resp;
        wg::SessionKeys rk, ik;
        ASSERT_TRUE(wg::createResponse(resp, rk, *in, q, 22));
        EXPECT_EQ(resp.receiver, 11u);
        ASSERT_TRUE(wg::consumeResponse(resp, ik, st, p.i, q));
        EXPECT_EQ(ik.send, rk.receive);
        EXPECT_EQ(ik.receive, rk.send);
        EXPECT_NE(ik.send, ik.receive);
        // The other side's preshared key does not match.
        wg::SessionKeys wrong;
        // Both sides used q, so this passes the key they did not use: psk in the first round, the
        // default key in the second.
        EXPECT_FALSE(wg::consumeResponse(resp, wrong, st, p.i, withPsk ? wg::Key{} : psk));
    }
}

TEST(WgNoise, StrangersAndLowOrderKeysAreRefused) {
    Pair p;
    wg::Key ss;
    ASSERT_TRUE(wg::dh(ss, p.i.privateKey, p.r.publicKey));
    wg::Initiation init;
    wg::InitiatorState st;
    ASSERT_TRUE(wg::createInitiation(init, st, p.i, p.r.publicKey, ss, 1, wg::tai64n({})));
    auto stranger = [](const wg::Key&) -> std::optional<wg::Key> { return std::nullopt; };
    EXPECT_FALSE(wg::consumeInitiation(init, p.r, stranger));
    // The all-zero point gives an all-zero shared secret.
    wg::Key zero{}, out;
    EXPECT_FALSE(wg::dh(out, p.i.privateKey, zero));
    init.ephemeral = zero;
    // This callback would accept any key, so the refusal cannot come from the lookup.
    EXPECT_FALSE(wg::consumeInitiation(init, p.r, [&](const wg::Key&) { return std::optional<wg::Key>(ss); }));
}

// ---- layouts ---------------------------------------------------------------------

TEST(WgMessages, TypeNeedsExactLengthAndZeroReserved) {
    // The 0xAB filler shows that the body plays no part in the answer. Below 4 bytes the type is
    // not written, so {1, 3} is three filler bytes and {4, 0} is empty.
    auto message = [](uint8_t type, size_t len) {
        std::vector<uint8_t> m(len, 0xAB);
        if (len >= 4) m[0] = type, m[1] = m[2] = m[3] = 0;
        return m;
    };
    // Types 1, 2 and 3 have one exact length each: 148, 92 and 64. Type 4 has only a minimum, 32,
    // which is a 16-byte header and a 16-byte tag. Types 5 and 0 are refused at lengths that suit
    // other types.
    struct Case {
        uint8_t type;
        size_t len;
        std::optional<wg::MessageType> want;
    } cases[] = {
        {1, 148, wg::MessageType::Initiation}, {1, 147, std::nullopt}, {1, 149, std::nullopt},
        {2, 92, wg::MessageType::Response},    {2, 148, std::nullopt}, {3, 64, wg::MessageType::CookieReply},
        {3, 65, std::nullopt},                 {4, 32, wg::MessageType::Transport},
        {4, 31, std::nullopt},                 {4, 1500, wg::MessageType::Transport},
        {5, 148, std::nullopt},                {0, 32, std::nullopt},
        {1, 3, std::nullopt},                  {4, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = message(c.type, c.len);
        EXPECT_EQ(wg::messageType(m), c.want) << int(c.type) << "/" << c.len;
    }
    auto reserved = message(4, 32);
    reserved[2] = 1;
    EXPECT_FALSE(wg::messageType(reserved));
}

TEST(WgMessages, FieldsAreLittleEndianAndRoundTrip) {
    wg::Response r;
    r.sender = 0x04030201;
    r.receiver = 0x08070605;
    r.ephemeral[0] = 0xEE;
    r.mac2[15] = 0x22;
    auto bytes = wg::encode(r);
    EXPECT_EQ(hex(bytes.data(), 12), "020000000102030405060708");
    // The type word and two indices take 4 bytes each, so the ephemeral key starts at 12; mac2
    // ends the 92-byte message.
    EXPECT_EQ(bytes[12], 0xEE);
    EXPECT_EQ(bytes[91], 0x22);
    auto back = wg::parseResponse(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sender, r.sender);
    EXPECT_EQ(back->receiver, r.receiver);
    EXPECT_EQ(back->ephemeral, r.ephemeral);
    EXPECT_EQ(back->mac2, r.mac2);

    uint8_t header[16];
    wg::encodeTransportHeader(header, 0x0A0B0C0D, 0x0102030405060708ULL);
    EXPECT_EQ(hex(header, 16), "040000000d0c0b0a0807060504030201");
    std::vector<uint8_t> msg(header, header + 16);
    // Sixteen zero bytes bring the message to the 32-byte minimum. Parsing only splits off the
    // header and does not authenticate, so they pass and come back as data.
    msg.resize(32, 0);
    auto t = wg::parseTransport(msg);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->receiver, 0x0A0B0C0Du);
    EXPECT_EQ(t->counter, 0x0102030405060708ULL);
    EXPECT_EQ(t->data.size(), 16u);
}

// ---- replay window -----------------------------------------------------------------

TEST(WgReplay, WindowTable) {
    const uint64_t w = wg::ReplayWindow::kWindow;
    // At the window's edge the highest counter is w + 5: 5 lies exactly w behind and is accepted,
    // 4 lies one further and is refused. In the reused-block case 63 + 64 * 32 = 2111 falls on the
    // same bit as 63, 32 blocks later, so a mark left uncleared would refuse a fresh counter.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, bool>> steps;  // counter, accepted
    } cases[] = {
        {"in order, then each again", {{0, true}, {1, true}, {2, true}, {0, false}, {1, false}, {2, false}}},
        {"out of order inside the window", {{10, true}, {3, true}, {7, true}, {3, false}, {11, true}, {7, false}}},
        {"the window's edge", {{w + 5, true}, {5, true}, {4, false}, {5, false}, {6, true}}},
        {"a jump beyond the window forgets everything older",
         {{1, true}, {3 * w, true}, {1, false}, {3 * w - w, true}, {3 * w, false}}},
        {"a jump lands on a reused block, which starts clear", {{63, true}, {63 + 64 * 32, true}, {63, false}}},
        {"the protocol's limit", {{wg::kRejectAfterMessages - 1, true}, {wg::kRejectAfterMessages, false},
                                  {UINT64_MAX, false}}},
    };
    for (const auto& c : cases) {
        wg::ReplayWindow win;
        // accept both answers and records, so the steps of a case depend on their order, and each
        // case needs a window of its own.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(win.accept(c.steps[i].first), c.steps[i].second) << c.name << ", step " << i;
    }
}

}  // namespace
