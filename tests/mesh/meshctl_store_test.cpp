// korvane-meshctl's store and what enrolment prints: join keys of every
// kind, registration's rules, addresses, revocation, the configuration file
// and its QR code (read back by a QR reader where one is installed).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "crypto.h"
#include "mesh_fixture.h"
#include "node_key.h"
#include "qr.h"
#include "rpc/base64url.h"
#include "store.h"
#include "wg_config.h"

namespace {

using namespace meshctl;
using Outcome = RegisterOutcome::Kind;

// Every call that depends on time takes it as an argument, so the tests move the clock by adding
// to this value and never sleep.
constexpr int64_t kNow = 1700000000;

// Puts n into one byte of an otherwise empty private key and derives the public key from that.
// Byte 10 is used because Curve25519 clamping changes bits in the first and last bytes only, so
// different numbers stay different keys. Numbers must stay below 256: the cast would turn 256 into
// 0 and repeat a key.
std::string keyOf(int n) {
    wg::Key k{};
    k[10] = uint8_t(n);
    return meshnode::publicText(wg::publicKeyOf(k));
}

// A fresh store for one test. The default settings matter to the address test: allocation starts
// at .2, and .3 is held by a configured peer, so the second node to join gets .4.
struct Mesh {
    Store store{""};
    Mesh(Settings s = {"100.64.0.2", "100.64.0.0/24", {"100.64.0.3"}}) { store.saveSettings(s); }

    // The node number fixes both the key and the name, so joining twice with one number is the
    // same node coming back. That is how the tests tell a return from a new registration.
    RegisterOutcome join(int node, const std::string& authKey, int64_t now = kNow, bool configured = false) {
        return store.registerNode({keyOf(node), "node" + std::to_string(node), "", authKey, configured, now});
    }
    // Looks through nodes and devices alike, so a device enrolled with keyOf(50) is found as 50.
    // The result is a copy taken at the time of the call; call again after a change.
    std::optional<Record> find(int node) {
        for (const Record& r : store.records())
            if (r.publicKey == keyOf(node)) return r;
        return std::nullopt;
    }
};

// The cases share one store and run in order. The spent key is spent by the case before it, and
// node 3 is known without a key only because it joined earlier. The use counts checked after the
// loop add up over all of them, so moving or adding a case can change them.
TEST(MeshctlStore, JoinKeysOfEveryKind) {
    Mesh m;
    std::string once = m.store.createJoinKey(false, std::nullopt, "", kNow).second;
    std::string many = m.store.createJoinKey(true, std::nullopt, "", kNow).second;
    // The expiry is exclusive: the key still works at kNow + 59 and is refused at kNow + 60
    // itself.
    std::string shortLived = m.store.createJoinKey(true, kNow + 60, "", kNow).second;
    std::string revoked = m.store.createJoinKey(true, std::nullopt, "", kNow).second;
    // Ids count from 1 in the order of creation, so "4" is the key made on the line before.
    m.store.revokeJoinKey("4", kNow);
    // The 48 characters are the 8 of the prefix and 40 that differ from key to key.
    for (const std::string& k : {once, many})
        EXPECT_TRUE(k.rfind("kvm-key-", 0) == 0 && k.size() == 48) << k;

    struct Case {
        const char* name;
        int node;
        std::string key;
        int64_t now;
        Outcome outcome;
        std::string refusal;
    } cases[] = {
        {"single-use key, first use", 1, once, kNow, Outcome::Registered, ""},
        {"single-use key, spent", 2, once, kNow, Outcome::Refused, "invalid key: this join key has already been used"},
        {"the node it was spent by, again", 1, once, kNow, Outcome::Registered, ""},
        {"reusable key", 3, many, kNow, Outcome::Registered, ""},
        {"reusable key again", 4, many, kNow, Outcome::Registered, ""},
        {"before expiry", 5, shortLived, kNow + 59, Outcome::Registered, ""},
        {"at expiry", 6, shortLived, kNow + 60, Outcome::Refused, "key expired: this join key may no longer be used"},
        {"revoked", 7, revoked, kNow, Outcome::Refused, "invalid key: this join key has been revoked"},
        {"unknown", 8, "kvm-key-notoneofours", kNow, Outcome::Refused,
         "invalid key: this coordination server does not know the join key"},
        {"no key, unknown node", 9, "", kNow, Outcome::NeedsLogin, ""},
        {"no key, known node", 3, "", kNow, Outcome::Registered, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterOutcome out = m.join(c.node, c.key, c.now);
        EXPECT_EQ(out.kind, c.outcome);
        EXPECT_EQ(out.refusal, c.refusal);
        // A refusal or a request to log in must leave no record behind. This holds as a check
        // because the nodes that are turned away here are not registered by another case.
        EXPECT_EQ(m.find(c.node).has_value(), c.outcome == Outcome::Registered);
    }
    std::vector<JoinKey> keys = m.store.joinKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].uses, 1);  // not twice for the same node
    EXPECT_EQ(keys[0].state(kNow), "used");
    // Nodes 3 and 4 count once each. Node 3 coming back without a key adds nothing.
    EXPECT_EQ(keys[1].uses, 2);
    EXPECT_EQ(keys[1].state(kNow), "valid");
    EXPECT_EQ(keys[2].state(kNow + 60), "expired");
    EXPECT_EQ(keys[3].state(kNow), "revoked");
    // The 14 characters are "kvm-key-" and the six after it, enough to name a key in a list
    // without showing it.
    EXPECT_EQ(keys[0].prefix, once.substr(0, 14));
    // A key named by its prefix, or the whole key; a revoked one stays so.
    EXPECT_EQ(m.store.revokeJoinKey(many.substr(0, 14), kNow).id, 2);
    EXPECT_EQ(m.store.revokeJoinKey(shortLived, kNow).id, 3);
    // Key 2 was revoked just above by its prefix, so a second revocation, this time by id, is an
    // error and not a silent success.
    EXPECT_THROW(m.store.revokeJoinKey("2", kNow), StoreError);
    EXPECT_THROW(m.store.revokeJoinKey("kvm-key-nothing", kNow), StoreError);
    // A configured key is the server's own: the store does not look it up.
    EXPECT_EQ(m.join(10, "kvm-key-from-the-config", kNow, true).kind, Outcome::Registered);
}

TEST(MeshctlStore, OnlyTheHashOfAJoinKeyIsWritten) {
    kvtest::TempDir dir;
    std::string key;
    {
        // The inner block closes the store before its files are read, so that SQLite has finished
        // writing them.
        Store s(dir.file("meshctl.db"));
        key = s.createJoinKey(false, std::nullopt, "", kNow).second;
    }
    for (const char* f : {"meshctl.db", "meshctl.db-wal"}) {
        // SQLite normally removes the -wal file on a clean close, so a missing file counts as
        // empty here. The stat below makes sure that the database itself exists.
        std::string bytes = kvtest::readFile(dir.file(f)).value_or("");
        // The first 14 characters are stored openly as the key's prefix, so only the rest is
        // searched for.
        EXPECT_EQ(bytes.find(key.substr(14)), std::string::npos) << f;
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("meshctl.db").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MeshctlStore, AddressesAreKeptAndNeverReused) {
    Mesh m;
    std::string k = m.store.createJoinKey(true, std::nullopt, "", kNow).second;
    // From the base up, past the configured peers' addresses.
    EXPECT_EQ(m.join(1, k).address, "100.64.0.2");
    // .3 belongs to the configured peer and is passed over.
    EXPECT_EQ(m.join(2, k).address, "100.64.0.4");
    EXPECT_EQ(m.join(1, "").address, "100.64.0.2");
    m.store.revoke(Kind::Node, "node1", kNow);
    // The join key is still valid, but it does not bring a revoked node back.
    RegisterOutcome again = m.join(1, k);
    EXPECT_EQ(again.kind, Outcome::Refused);
    EXPECT_EQ(again.refusal, "unauthorized: this node has been revoked");
    // The revoked node's address stays its own.
    EXPECT_EQ(m.join(3, k).address, "100.64.0.5");
    // Devices draw from the same range as nodes: .2, .4 and .5 are taken, so the phone gets .6.
    Record phone = m.store.enrollDevice({"phone", "ana@example.com", {"tag:family"}, keyOf(50), "", kNow});
    EXPECT_EQ(phone.address, "100.64.0.6");
    EXPECT_EQ(phone.viaName, "node2");  // the first node that is not revoked
    EXPECT_EQ(m.join(50, k).refusal, "unauthorized: this key belongs to an enrolled device");

    // A /29 from .2 on holds five: .2 to .6 (.7 is its broadcast address).
    Mesh small({"100.64.0.2", "100.64.0.0/29", {}});
    std::string s = small.store.createJoinKey(true, std::nullopt, "", kNow).second;
    // Nodes 0 to 4 take .2 to .6. The next join throws, because a full range is a failure of the
    // store and not a refusal of the node.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(small.join(i, s).kind, Outcome::Registered);
    EXPECT_THROW(small.join(9, s), StoreError);
}

TEST(MeshctlStore, DevicesAreChosenByNameAddressOrKey) {
    Mesh m;
    std::string k = m.store.createJoinKey(true, std::nullopt, "", kNow).second;
    m.join(1, k);
    m.join(2, k);
    // Left empty, the node would have been node1, the first one not revoked, so node2 shows that
    // the choice is honoured.
    Record a = m.store.enrollDevice({"phone", "ana@example.com", {}, keyOf(50), "node2", kNow});
    EXPECT_EQ(a.viaName, "node2");
    // Another owner and another key do not help: a name is held by one live device at a time.
    EXPECT_THROW(m.store.enrollDevice({"phone", "bo@example.com", {}, keyOf(51), "", kNow}), StoreError);
    // Each entry has one fault: a space in the name, no owner, a space in a tag, a node that does
    // not exist.
    for (const Enrollment& bad : {Enrollment{"my phone", "ana@example.com", {}, keyOf(52), "", kNow},
                                  Enrollment{"tablet", "", {}, keyOf(52), "", kNow},
                                  Enrollment{"tablet", "ana@example.com", {"tag:a b"}, keyOf(52), "", kNow},
                                  Enrollment{"tablet", "ana@example.com", {}, keyOf(52), "node9", kNow}})
        EXPECT_THROW(m.store.enrollDevice(bad), StoreError) << bad.name << " " << bad.owner;

    std::vector<Record> all = m.store.records();
    EXPECT_EQ(select(all, Kind::Device, "phone").id, a.id);
    EXPECT_EQ(select(all, Kind::Device, a.address).id, a.id);
    // Sixteen characters are "nodepub:" and the first eight hex digits of the key.
    EXPECT_EQ(select(all, Kind::Device, a.publicKey.substr(0, 16)).id, a.id);
    EXPECT_THROW(select(all, Kind::Node, "phone"), StoreError);
    // Every key starts like this, so the bare prefix names none, even with a single device listed.
    EXPECT_THROW(select(all, Kind::Device, "nodepub:"), StoreError);

    // Revoked, the name is free again; the old entry stays listed.
    m.store.revoke(Kind::Device, "phone", kNow);
    EXPECT_THROW(m.store.revoke(Kind::Device, a.address, kNow), StoreError);
    Record b = m.store.enrollDevice({"phone", "ana@example.com", {}, keyOf(53), "", kNow});
    EXPECT_NE(b.address, a.address);
    // Two entries are now called phone, and the live one is chosen. The list is read again because
    // the earlier one predates both changes.
    EXPECT_EQ(select(m.store.records(), Kind::Device, "phone").id, b.id);
}

TEST(MeshctlStore, ANodeReportsItsOwnDevicesHandshakesOnly) {
    Mesh m;
    std::string k = m.store.createJoinKey(true, std::nullopt, "", kNow).second;
    m.join(1, k);
    m.join(2, k);
    m.store.enrollDevice({"phone", "ana@example.com", {}, keyOf(50), "node1", kNow});
    // The phone is reached through node1, so node2's report about it is ignored without an error.
    m.store.recordSeen(keyOf(2), {{keyOf(50), kNow + 10}}, kNow + 20);
    EXPECT_FALSE(m.find(50)->lastSeen);
    m.store.recordSeen(keyOf(1), {{keyOf(50), kNow + 10}}, kNow + 20);
    // What is kept is the time of the handshake, 10, and not the time of the report, 20.
    EXPECT_EQ(m.find(50)->lastSeen, kNow + 10);
    // Older news does not move it back; a clock ahead of ours is cut.
    m.store.recordSeen(keyOf(1), {{keyOf(50), kNow + 5}}, kNow + 20);
    EXPECT_EQ(m.find(50)->lastSeen, kNow + 10);
    m.store.recordSeen(keyOf(1), {{keyOf(50), kNow + 999}}, kNow + 30);
    EXPECT_EQ(m.find(50)->lastSeen, kNow + 30);
}

// ---- what enrolment prints ------------------------------------------------------

DeviceConfig sampleConfig() {
    DeviceConfig c;
    // The private key counts up from 0 and the peer's counts down from 0xff, so mixing up the two
    // would show in the expected text.
    for (int i = 0; i < 32; ++i) c.privateKey[size_t(i)] = uint8_t(i), c.peerPublicKey[size_t(i)] = uint8_t(0xff - i);
    c.address = "100.64.0.9";
    c.allowedIps = "100.64.0.0/16";
    c.endpoint = "203.0.113.5:41641";
    return c;
}

TEST(MeshctlEnroll, ConfigurationInTheWireGuardFileFormat) {
    // The text is compared whole, so the order of the lines, the blank line and the last line feed
    // all count. The /32 is added by the writer; the address is given without it.
    EXPECT_EQ(wgQuickConfig(sampleConfig()),
              "[Interface]\n"
              "PrivateKey = AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n"
              "Address = 100.64.0.9/32\n"
              "\n"
              "[Peer]\n"
              "PublicKey = //79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=\n"
              "AllowedIPs = 100.64.0.0/16\n"
              "Endpoint = 203.0.113.5:41641\n"
              "PersistentKeepalive = 25\n");
}

// The half blocks back into modules: true for light.
std::vector<std::vector<bool>> modulesOf(const std::vector<std::string>& lines) {
    // Each line of text holds two rows of modules, one above the other. This reads uncoloured
    // output only, since the bytes of a colour sequence would be taken for cells.
    std::vector<std::vector<bool>> rows;
    for (const std::string& line : lines) {
        std::vector<bool> top, bottom;
        // The step is left to the body: a space is one byte, while each half block is three bytes
        // in UTF-8.
        for (size_t i = 0; i < line.size();) {
            if (line[i] == ' ') {
                top.push_back(false), bottom.push_back(false), ++i;
                continue;
            }
            std::string cell = line.substr(i, 3);
            top.push_back(cell == "\u2580" || cell == "\u2588");
            bottom.push_back(cell == "\u2584" || cell == "\u2588");
            i += 3;
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

TEST(MeshctlEnroll, QrCodeReadsBackAsTheConfiguration) {
    std::string text = wgQuickConfig(sampleConfig());
    std::vector<std::string> lines = terminalQr(text, false);
    ASSERT_FALSE(lines.empty());
    auto modules = modulesOf(lines);
    size_t width = modules[0].size();
    EXPECT_LE(width, 80u) << "wider than a terminal";
    EXPECT_EQ(modules.size(), width + 1);  // an odd size: the last half row is quiet zone
    // The quiet zone: 4 light modules all round.
    for (size_t y = 0; y < modules.size(); ++y) {
        // This must stop the test on failure, because the loops below index each row up to width.
        ASSERT_EQ(modules[y].size(), width);
        // The lower bound is taken from width, so it also covers the spare half row: at a width of
        // 41, rows 37 to 41 must be light.
        for (size_t x = 0; x < width; ++x)
            if (y < 4 || x < 4 || y >= width - 4 || x >= width - 4) {
                ASSERT_TRUE(modules[y][x]) << x << "," << y;
            }
    }
    // The finder pattern's dark corner starts inside it.
    EXPECT_FALSE(modules[4][4]);
    // Coloured, each line sets white on black and resets.
    for (const std::string& l : terminalQr(text, true)) {
        EXPECT_EQ(l.rfind("\x1b[97;40m", 0), 0u);
        EXPECT_EQ(l.substr(l.size() - 4), "\x1b[0m");
    }

    // The shell prints a path only when the program is found, so no output means it is missing.
    // The checks above have run by then, and a skip loses only the reading back.
    tools::Process which = tools::Process::spawn({"/bin/sh", "-c", "command -v zbarimg"});
    if (which.readAll(meshtest::kWaitMs).empty()) GTEST_SKIP() << "zbarimg is missing (Debian zbar-tools): not read back";
    kvtest::TempDir dir;
    std::string image = dir.file("qr.pbm");
    constexpr int kScale = 4;
    std::ofstream out(image);
    // Both sides use width, which leaves out the spare half row and makes the image square.
    out << "P1\n" << width * kScale << " " << width * kScale << "\n";
    for (size_t y = 0; y < width * kScale; ++y) {
        // In a plain PBM file 1 is black, so light modules are written as 0. Dividing by the scale
        // repeats each module over 4 by 4 pixels.
        for (size_t x = 0; x < width * kScale; ++x) out << (modules[y / kScale][x / kScale] ? "0 " : "1 ");
        out << "\n";
    }
    // Closed here so that the whole image is on disk before the reader opens it.
    out.close();
    // The path is passed as $0 and quoted, so the shell does not interpret characters in it.
    tools::Process zbar = tools::Process::spawn({"/bin/sh", "-c", "zbarimg --raw -q \"$0\" 2>/dev/null", image});
    std::string read = zbar.readAll(meshtest::kWaitMs);
    EXPECT_EQ(zbar.wait(meshtest::kWaitMs), 0) << read;
    // zbarimg ends what it read with a line feed of its own.
    EXPECT_EQ(read, text + "\n");
}

}  // namespace
