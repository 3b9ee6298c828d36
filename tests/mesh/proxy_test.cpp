// The target check, the PROXY v2 header and the identity TLV's JSON.
#include <gtest/gtest.h>

#include "addr.h"
#include "json/value.h"
#include "proxy.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MeshTarget, CheckTable) {
    const std::string loopback = "-send-proxy is required when -target is a loopback address";
    struct Case {
        std::string target;
        // True in the malformed rows, so that the loopback rule cannot hide the syntax error they
        // are about.
        bool sendProxy;
        std::optional<std::string> error;
    } cases[] = {
        {"127.0.0.1:9000", false, loopback},
        {"127.0.0.1:9000", true, std::nullopt},
        {"LOCALHOST.:9000", false, loopback},
        {"app.localhost:9000", false, loopback},
        {"[::1]:9000", false, loopback},
        {"[::ffff:127.1.2.3]:9000", false, loopback},
        {"127.200.0.1:9000", false, loopback},
        {"192.168.1.5:9000", false, std::nullopt},
        {"localhost.example:9000", false, std::nullopt},
        {"localhost..:9000", false, std::nullopt},  // only one trailing dot comes off
        {"[::2]:9000", false, std::nullopt},
        {"127.0.0.1", true, "-target \"127.0.0.1\": address 127.0.0.1: missing port in address"},
        {"127.0.0.1:0", true, "-target \"127.0.0.1:0\": no port"},
        {"127.0.0.1:", true, "-target \"127.0.0.1:\": no port"},
        {"::1:9000", true, "-target \"::1:9000\": address ::1:9000: too many colons in address"},
        {"[::1:9000", true, "-target \"[::1:9000\": address [::1:9000: missing ']' in address"},
        {"[::1]x:9000", true, "-target \"[::1]x:9000\": address [::1]x:9000: missing port in address"},
        {"a]b:9000", true, "-target \"a]b:9000\": address a]b:9000: unexpected ']' in address"},
    };
    for (const auto& c : cases) EXPECT_EQ(mesh::checkTarget(c.target, c.sendProxy), c.error) << c.target;
}

// Builds the 16 fixed bytes: the signature, 0x21 for version 2 with the PROXY command, the family,
// then the length high byte first. `length` counts what follows these 16 bytes.
Bytes signatureAnd(uint8_t family, uint16_t length) {
    Bytes b = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x21, family};
    b.push_back(uint8_t(length >> 8));
    b.push_back(uint8_t(length));
    return b;
}

TEST(MeshProxyHeader, AddressBlocks) {
    // 12 is two addresses of 4 bytes and two ports of 2. Source comes before destination, for the
    // addresses and again for the ports.
    Bytes v4 = signatureAnd(0x11, 12);
    for (uint8_t x : {100, 64, 0, 7, 100, 64, 0, 2}) v4.push_back(x);
    for (uint8_t x : {0xC7, 0x38, 0x20, 0xC7}) v4.push_back(x);  // 51000, 8391

    // 36 is two addresses of 16 bytes and two ports of 2.
    Bytes v6 = signatureAnd(0x21, 36);
    Bytes src(16, 0), dst(16, 0);
    src[0] = 0xfd;
    src[15] = 7;
    dst[0] = 0xfd;
    dst[15] = 2;
    v6.insert(v6.end(), src.begin(), src.end());
    v6.insert(v6.end(), dst.begin(), dst.end());
    // Port 80 is 0x0050 and 65535 is 0xFFFF, the highest that fits; the table's 70000 is refused
    // instead of being cut to 16 bits.
    for (uint8_t x : {0x00, 0x50, 0xFF, 0xFF}) v6.push_back(x);

    const std::string familyError = "proxy header: source and destination must be valid addresses of one family";
    struct Case {
        const char *source, *destination;
        // Empty in the failing rows: an error must come without a partial header.
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"100.64.0.7:51000", "100.64.0.2:8391", v4, ""},
        {"[::ffff:100.64.0.7]:51000", "100.64.0.2:8391", v4, ""},  // mapped counts as IPv4
        {"[fd00::7]:80", "[fd00::2]:65535", v6, ""},
        {"[fd00::7]:80", "100.64.0.2:8391", {}, familyError},
        {"100.64.0.7", "100.64.0.2:8391", {}, familyError},
        {"", "100.64.0.2:8391", {}, familyError},
        {"100.64.0.7:51000", "100.64.0.2:70000", {}, familyError},
        {"[100.64.0.7]:1", "100.64.0.2:2", {}, familyError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        // Default fields stand for an unknown device, so the header ends after the addresses.
        auto h = mesh::proxyV2(c.source, c.destination, mesh::WhoFields{});
        EXPECT_EQ(h.bytes, c.bytes);
        EXPECT_EQ(h.error, c.error);
    }
}

TEST(MeshProxyHeader, IdentityTlvFollowsTheAddresses) {
    mesh::WhoFields who{true, "phone.mesh", "nodepub:0123abcd", "ana@example.com", {"tag:tv"}};
    auto h = mesh::proxyV2("100.64.0.7:51000", "100.64.0.2:8391", who);
    ASSERT_EQ(h.error, "");
    // The expected value comes from whoJSON itself, so the byte checks prove where the JSON is
    // placed; what it says is checked after parsing.
    std::string json = *mesh::whoJSON(who);
    ASSERT_EQ(h.bytes.size(), 16 + 12 + 3 + json.size());
    // The length covers the addresses, the 3 bytes of TLV type and length, and the JSON, but not
    // the first 16 bytes.
    EXPECT_EQ(h.bytes[14] << 8 | h.bytes[15], 12 + 3 + int(json.size()));
    EXPECT_EQ(h.bytes[28], 0xE0);
    EXPECT_EQ(h.bytes[29] << 8 | h.bytes[30], int(json.size()));
    EXPECT_EQ(std::string(h.bytes.begin() + 31, h.bytes.end()), json);
    json::Value v = json::parse(json);
    EXPECT_EQ(v.get("node").string, "phone.mesh");
    EXPECT_EQ(v.get("nodeKey").string, "nodepub:0123abcd");
    EXPECT_EQ(v.get("user").string, "ana@example.com");
    ASSERT_EQ(v.get("tags").array.size(), 1u);
    // No tags, no member.
    EXPECT_FALSE(json::parse(*mesh::whoJSON({true, "n", "k", "u", {}})).has("tags"));
}

TEST(MeshWhoJson, ReductionTo512Bytes) {
    std::string longName(300, 'n');
    std::string accented;  // 100 two-byte characters
    for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
    std::vector<std::string> tenTags;
    // Each tag has 104 characters, above the 64 a reduced one may keep.
    for (int i = 0; i < 10; ++i) tenTags.push_back("tag:" + std::string(100, char('a' + i)));

    struct Case {
        const char* name;
        mesh::WhoFields who;
        // Expected members after reduction: node, user, number of tags.
        std::string node, user;
        size_t tags;
        // Tells a user that was left out from one that is merely empty.
        bool hasUser;
    } cases[] = {
        {"small stays whole", {true, "phone", "k", "ana", {"a", "b", "c", "d", "e"}}, "phone", "ana", 5, true},
        {"ten tags and long names: cut to 64 characters and 4 tags",
         {true, longName, "k", accented, tenTags}, std::string(64, 'n'), accented.substr(0, 128), 4, true},
        {"still too long: only the node, cut",
         {true, longName, std::string(300, '\x01'), std::string(300, '\x02'), tenTags}, std::string(64, 'n'), "", 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = mesh::whoJSON(c.who);
        ASSERT_TRUE(json);
        EXPECT_LE(json->size(), 512u);
        json::Value v = json::parse(*json);
        EXPECT_EQ(v.get("node").string, c.node);
        EXPECT_EQ(v.has("user"), c.hasUser);
        if (c.hasUser) {
            EXPECT_EQ(v.get("user").string, c.user);
        }
        EXPECT_EQ(v.get("tags").array.size(), c.tags);
        // The tags are ASCII, so bytes and characters are the same here.
        for (const auto& t : v.get("tags").array) EXPECT_LE(t.string.size(), 64u);
    }
    EXPECT_FALSE(mesh::whoJSON(mesh::WhoFields{}));  // a failed lookup: no TLV
    // An ill-formed byte counts as one character (and is written as U+FFFD).
    auto cut = json::parse(*mesh::whoJSON({true, std::string(70, '\xFF') + longName, "k", "u", tenTags}));
    // The first 64 characters are all ill-formed bytes, and U+FFFD takes three bytes in UTF-8,
    // which gives 192.
    EXPECT_EQ(cut.get("node").string.size(), 64u * 3);
}

}  // namespace
