/*
 * Checks the building blocks of the sealed protocol against known answers: SHA-256, HMAC-SHA-256
 * and the two base64 forms. Each test compares fixed inputs with published or hand-derived
 * outputs, or two ways of computing the same value with each other. The last test joins the blocks
 * as a seal does: an HmacKey tags a direction prefix plus a JSON body, and the digest is written
 * as base64url.
 */
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "rpc/base64url.h"
#include "rpc/hmac.h"
#include "rpc/sha256.h"

namespace {

using kvtest::hex;

std::string hexOf(const rpc::Digest& d) { return hex(d.data(), d.size()); }

// The lengths exercise the padding. A 56-byte message needs 56 + 1 + 8 = 65 bytes with padding and
// so spills into a second block; a million bytes are exactly 15625 blocks, so the last block is
// padding alone.
TEST(Sha256, FipsVectors) {
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
         "opqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(rpc::sha256(c.message)), c.digest);
}

TEST(Sha256, AnySplitOfTheInputGivesTheSameDigest) {
    // Lengths around the 55/56/64-byte padding boundaries, fed in every split.
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 200}) {
        std::string m;
        // Multiplying by 7 gives different bytes at all positions up to 200, so bytes lost,
        // repeated or put in the wrong place change the input being hashed.
        for (size_t i = 0; i < len; ++i) m += static_cast<char>(i * 7 + 3);
        rpc::Digest whole = rpc::sha256(m);
        // Cuts go in steps of 9 from 0, so the first update is empty once for each length. The
        // second is empty only where 9 divides the length, as with 0 and 63.
        for (size_t cut = 0; cut <= len; cut += 9) {
            rpc::Sha256 ctx;
            ctx.update(m.substr(0, cut));
            ctx.update(m.substr(cut));
            EXPECT_EQ(ctx.final(), whole) << len << " cut " << cut;
        }
    }
}

TEST(Hmac, Rfc4231Vectors) {
    std::string key4;
    // The key of this vector is the bytes 1 to 25.
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    struct Case {
        std::string key, data, tag;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Case 5 lists the tag truncated to 128 bits.
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key "
         "needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // Compares only as many hex digits as the row gives: 32 digits for the 128-bit tag, the full
    // 64 for the others.
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(rpc::hmacSha256(c.key, c.data)).substr(0, c.tag.size()), c.tag) << c.data;
}

// HMAC replaces a key longer than the 64-byte block by its digest, so the 100-byte key and its 32
// raw digest bytes must give equal tags. A tag over a prefix and a body must equal the tag over
// both joined.
TEST(Hmac, LongKeyEqualsItsDigestAndPrefixSplitIsTransparent) {
    std::string key(100, 'k');
    rpc::Digest d = rpc::sha256(key);
    std::string digestKey(reinterpret_cast<const char*>(d.data()), d.size());
    EXPECT_EQ(rpc::hmacSha256(key, "data"), rpc::hmacSha256(digestKey, "data"));
    rpc::HmacKey k("secret");
    EXPECT_EQ(k.tag("req:", "{}"), rpc::hmacSha256("secret", "req:{}"));
}

// Covers a difference in the first byte, in the last byte and in length, and two empty inputs,
// which are equal.
TEST(Hmac, ConstantTimeCompare) {
    EXPECT_TRUE(rpc::equalConstantTime("abc", "abc"));
    EXPECT_FALSE(rpc::equalConstantTime("abc", "abd"));
    EXPECT_FALSE(rpc::equalConstantTime("xbc", "abc"));
    EXPECT_FALSE(rpc::equalConstantTime("abc", "abcd"));
    EXPECT_TRUE(rpc::equalConstantTime("", ""));
}

// For fb ff fe the 6-bit groups are 62, 63, 63, 62, giving "-__-", the two characters in which
// this alphabet differs from the standard one. Without padding, 32 bytes take 43 characters.
TEST(Base64url, Encode) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"\xff", "_w"}, {"\xff\xff", "__8"}, {"\xfb\xff\xfe", "-__-"}, {"foobar", "Zm9vYmFy"},
        {"fooba", "Zm9vYmE"},
    };
    for (const auto& c : cases) EXPECT_EQ(rpc::base64urlEncode(c.in), c.out);
    EXPECT_EQ(rpc::base64urlEncode(std::string(32, '\x01')).size(), 43u);
}

// '_x' ends in 49, binary 110001, whose low four bits belong to no byte and must be zero; 'w' is
// 110000 and passes. Lengths 1 and 5 leave a single character over, too little for a byte.
TEST(Base64url, DecodeIsStrict) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"", true, ""},           {"_w", true, "\xff"},      {"__8", true, "\xff\xff"},
        {"Zm9vYmFy", true, "foobar"},
        {"_x", false, ""},        // leftover bits not zero
        {"__9", false, ""},       // leftover bits not zero
        {"AAA=", false, ""},      {"A", false, ""},          {"AAAAA", false, ""},
        {"Zm9v+mFy", false, ""},  {"Zm9v/mFy", false, ""},   {"Zm9v YmFy", false, ""},
        {"Zm9v\nYmFy", false, ""},
    };
    for (const auto& c : cases) {
        // The old content shows that a successful decode replaces the output and does not append
        // to it. After a refusal the content is not checked.
        std::string out = "stale";
        EXPECT_EQ(rpc::base64urlDecode(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
    // A 43-character text decodes to 32 bytes only if its last character
    // carries no leftover bits.
    std::string out;
    std::string text = rpc::base64urlEncode(std::string(32, '\x5a'));
    EXPECT_TRUE(rpc::base64urlDecode(text, out));
    EXPECT_EQ(out, std::string(32, '\x5a'));
    // The last of 43 characters carries four data bits and two spare ones; 'B' is 000001 and sets
    // a spare bit.
    text.back() = 'B';
    EXPECT_FALSE(rpc::base64urlDecode(text, out));
}

// The standard alphabet with padding (RFC 4648 section 10's vectors), as
// WireGuard writes its keys.
TEST(Base64, PaddedStandardAlphabet) {
    struct Case {
        std::string bytes, text;
    } vectors[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "+//+"},
    };
    for (const auto& c : vectors) {
        EXPECT_EQ(rpc::base64Encode(c.bytes), c.text);
        std::string out;
        EXPECT_TRUE(rpc::base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.bytes);
    }
    // With padding the length is a multiple of 4: 32 bytes make 11 groups, so 44 characters.
    EXPECT_EQ(rpc::base64Encode(std::string(32, '\x01')).size(), 44u);
    // Covers missing or misplaced padding, spare bits that are not zero ("Zh=="), the URL alphabet
    // and white space.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm=v", "=Zm9", "Zh==", "-_8=", "Zm9v\n", "Zm 9v"}) {
        std::string out;
        EXPECT_FALSE(rpc::base64Decode(bad, out)) << bad;
    }
}

}  // namespace

namespace {

// The worked example in the README must stay true.
TEST(Hmac, ReadmeWorkedExample) {
    std::string key;
    // The key is the 32 bytes 0 to 31.
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    EXPECT_EQ(rpc::base64urlEncode(key), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    rpc::HmacKey k(key);
    auto text = [](const rpc::Digest& d) {
        return rpc::base64urlEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    };
    // The tag covers exact bytes, so another member order or an added space in the JSON would give
    // a different MAC. Requests are tagged with "req:" and replies with "res:".
    EXPECT_EQ(text(k.tag("req:", "{\"id\":7,\"op\":2,\"params\":{},\"seq\":5}")),
              "K7hE5yVY-Qfx00MhPCkJN4AcfLXiQ6sONCJn4RYIvCY");
    EXPECT_EQ(text(k.tag("res:", "{\"id\":7,\"ok\":true,\"result\":{\"pong\":true},\"seq\":12}")),
              "Gz7DF4TdIUrLYzXMumE5cw7JEMPZj_MClKrrT7WX3tM");
}

}  // namespace
