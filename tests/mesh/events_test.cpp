// Event lines, status fields with the path summary, traffic accounting and
// the log's duration text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "events.h"
#include "json/value.h"
#include "logger.h"
#include "traffic.h"

namespace {

using meshnode::PeerStatus;
using meshnode::Status;

// A peer made from a key and addresses alone has no current address, no relay and both flags off,
// so the path tests see it as "none". Byte counts and the relay region keep their defaults until a
// test sets them.
PeerStatus peer(std::string key, std::vector<std::string> addrs, std::string cur = "", std::string relay = "",
                bool active = false, bool online = false) {
    PeerStatus p;
    p.key = std::move(key);
    p.addresses = std::move(addrs);
    p.currentAddress = std::move(cur);
    p.peerRelay = std::move(relay);
    p.active = active;
    p.online = online;
    return p;
}

// Compares whole lines byte for byte: the event name comes first, then the fields in the order
// they were added. The lone \xFF is not valid UTF-8 and comes out as the three bytes of U+FFFD, so
// the line stays valid JSON. INT64_MAX must keep its last digits, which a detour through a double
// would lose.
TEST(MeshEvents, LineBytes) {
    struct Case {
        std::string event;
        mesh::Fields fields;
        std::string line;
    } cases[] = {
        {"exit", mesh::Fields().str("reason", "signal"), "{\"event\":\"exit\",\"reason\":\"signal\"}\n"},
        {"starting",
         mesh::Fields().str("version", "1.0.0").str("hostname", "pc \"one\"\n\xFF").boolean("logUpload", false),
         "{\"event\":\"starting\",\"version\":\"1.0.0\",\"hostname\":\"pc \\\"one\\\"\\n\xEF\xBF\xBD\","
         "\"logUpload\":false}\n"},
        {"traffic", mesh::Fields().integer("rx", INT64_MAX).integer("tx", -1).integer("n", 1000000000000000000),
         "{\"event\":\"traffic\",\"rx\":9223372036854775807,\"tx\":-1,\"n\":1000000000000000000}\n"},
        {"ready", mesh::Fields().strings("ips", {}), "{\"event\":\"ready\",\"ips\":[]}\n"},
        {"x", mesh::Fields(), "{\"event\":\"x\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(mesh::eventLine(c.event, c.fields), c.line);
}

// Even an empty status writes all its members, with zeros and an empty list.
TEST(MeshEvents, StatusWithoutPeers) {
    Status s;
    s.backendState = "running";
    EXPECT_EQ(mesh::statusFields(s).text(),
              "{\"backend\":\"running\",\"peers\":0,\"online\":0,\"direct\":false,\"derp\":\"\",\"paths\":[]}");
    s.self = meshnode::SelfStatus{"pc", {}, "fra"};
    // "b" has the only current address, which makes "direct" true, and it counts as online, but
    // without mesh addresses it gets no entry in "paths". So three peers give two paths, and the
    // active "a" comes before the idle "c" although .8 sorts before .9.
    s.peers = {peer("a", {"127.64.0.9"}, "", "", true, true), peer("b", {}, "192.0.2.1:5", "", false, true),
               peer("c", {"127.64.0.8"})};
    EXPECT_EQ(mesh::statusFields(s).text(),
              "{\"backend\":\"running\",\"peers\":3,\"online\":2,\"direct\":true,\"derp\":\"fra\",\"paths\":["
              "{\"ips\":[\"127.64.0.9\"],\"via\":\"derp\"},{\"ips\":[\"127.64.0.8\"],\"via\":\"none\"}]}");
}

TEST(MeshEvents, PeerPathsOrderViaAndLimit) {
    Status s;
    // The IPv4-mapped address is reduced to plain IPv4, "bogus" is dropped, and the rest is cut to
    // four addresses, so fd00::4 is missing from the result.
    s.peers.push_back(peer("mapped", {"::ffff:127.64.0.50", "bogus", "fd00::1", "fd00::2", "fd00::3", "fd00::4"},
                           "", "", true));
    // Not marked active, yet it does not count as idle: a relay address is enough to give it a
    // path.
    s.peers.push_back(peer("relay", {"127.64.0.40"}, "", "127.64.9.9:7"));
    s.peers.push_back(peer("direct", {"127.64.0.60"}, "192.0.2.1:41641", "127.64.9.9:7"));
    s.peers.push_back(peer("idle", {"127.64.0.1"}));
    auto paths = mesh::peerPaths(s);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0].ips, std::vector<std::string>{"127.64.0.40"});
    EXPECT_EQ(paths[0].via, "peer_relay");
    EXPECT_EQ(paths[1].ips, (std::vector<std::string>{"127.64.0.50", "fd00::1", "fd00::2", "fd00::3"}));
    EXPECT_EQ(paths[1].via, "derp");
    EXPECT_EQ(paths[2].via, "direct");  // a direct address wins over a peer relay
    EXPECT_EQ(paths[3].via, "none");    // last, although its address sorts first

    // Seventy peers, every third one idle: 64 entries, the idle ones last.
    Status many;
    // The 24 multiples of three from 0 to 69 are idle, which leaves 46 active peers. The limit of
    // 64 therefore keeps all the active ones and 18 idle ones. Starting at 100 gives each last
    // octet three digits, so text order matches number order.
    for (int i = 0; i < 70; ++i)
        many.peers.push_back(peer("p" + std::to_string(i), {"127.64.1." + std::to_string(100 + i)}, "", "", i % 3 != 0));
    paths = mesh::peerPaths(many);
    ASSERT_EQ(paths.size(), 64u);
    for (size_t i = 0; i < 46; ++i) EXPECT_EQ(paths[i].via, "derp") << i;
    for (size_t i = 46; i < 64; ++i) EXPECT_EQ(paths[i].via, "none") << i;
    for (size_t i = 1; i < 46; ++i) EXPECT_LT(paths[i - 1].ips[0], paths[i].ips[0]);
}

TEST(MeshTraffic, IntervalsByPath) {
    using S = mesh::PeerSample;
    // One counter serves all the steps, so each expected delta depends on the samples before it
    // and the steps can't be reordered. For example, "d" goes from rx 1000 to 400, read as a
    // restart that adds 400, while its tx goes from 10 to 15 and adds 5.
    mesh::TrafficCounter counter;
    struct Step {
        const char* name;
        std::vector<S> samples;
        // Paths that did not move are left out of the text. A peer that is neither direct nor on a
        // peer relay counts under "derp", with "unknown" when its region is empty.
        std::string fields;  // the "traffic" members, empty for no event
    } steps[] = {
        {"first snapshot counts everything since the node started",
         {{"d", 1000, 10, true, false, ""}, {"r", 5, 0, false, true, ""}, {"x", 7, 3, false, false, ""},
          {"f", 0, 2, false, false, "fra"}},
         "{\"direct\":{\"rx\":1000,\"tx\":10},\"peer_relay\":{\"rx\":5,\"tx\":0},\"derp\":[{\"region\":\"fra\","
         "\"rx\":0,\"tx\":2},{\"region\":\"unknown\",\"rx\":7,\"tx\":3}]}"},
        {"nothing moved", {{"d", 1000, 10, true, false, ""}, {"r", 5, 0, false, true, ""}}, ""},
        {"a restarted counter counts from zero, a negative one not at all",
         {{"d", 400, 15, true, false, ""}, {"r", -5, 0, false, true, ""}}, "{\"direct\":{\"rx\":400,\"tx\":5}}"},
        // The negative value is stored as it came, so the next delta is
        // taken from it.
        {"after a negative sample", {{"r", 6, 0, false, true, ""}}, "{\"peer_relay\":{\"rx\":11,\"tx\":0}}"},
        {"sums stop at the top of the range",
         {{"big1", INT64_MAX, 0, true, false, ""}, {"big2", INT64_MAX, 0, true, false, ""}},
         "{\"direct\":{\"rx\":9223372036854775807,\"tx\":0}}"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        auto f = mesh::trafficFields(counter.add(s.samples));
        EXPECT_EQ(f.empty() ? "" : f.text(), s.fields);
    }
}

TEST(MeshTraffic, KeyMapIsBounded) {
    mesh::TrafficCounter counter;
    std::vector<mesh::PeerSample> batch;
    // All 4000 keys must survive here while 4100 must not, so a change of the bound has to stay
    // between those two for this test to hold.
    for (int i = 0; i < 4000; ++i) batch.push_back({"a" + std::to_string(i), 1, 1, true, false, ""});
    counter.add(batch);
    EXPECT_EQ(counter.size(), 4000u);
    std::vector<mesh::PeerSample> next;
    for (int i = 0; i < 100; ++i) next.push_back({"b" + std::to_string(i), 1, 1, true, false, ""});
    counter.add(next);  // 4100 keys: only this call's stay
    EXPECT_EQ(counter.size(), 100u);
    // The samples from the status snapshot, with their flags.
    Status s;
    // No current address means not direct, and a relay address sets the peer relay flag. The
    // region is still copied into the sample beside that flag.
    s.peers = {peer("k", {"127.64.0.2"}, "", "127.64.0.3:1")};
    s.peers[0].relayRegion = "ams";
    s.peers[0].rxBytes = 5;
    auto samples = mesh::samplesFromStatus(s);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_FALSE(samples[0].direct);
    EXPECT_TRUE(samples[0].peerRelay);
    EXPECT_EQ(samples[0].region, "ams");
    EXPECT_EQ(samples[0].rx, 5);
}

TEST(MeshEvents, ConcurrentLinesStayWhole) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    mesh::Emitter emitter(fds[1]);
    constexpr int kLines = 200;
    // With this padding the 400 lines come to about 1.2 MB, far more than a Linux pipe holds by
    // default, so the reader must run while the writers do or they would block.
    const std::string big(3000, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    });
    std::thread a([&] {
        for (int i = 0; i < kLines; ++i) emitter.emit("a", mesh::Fields().str("pad", big));
    });
    std::thread b([&] {
        for (int i = 0; i < kLines; ++i) emitter.emit("b", mesh::Fields().str("pad", big));
    });
    a.join();
    b.join();
    // The order matters: both writers finish, then closing the write end lets read() return 0 and
    // end the reader's loop. Joining the reader first would hang. "got" needs no lock because it
    // is looked at only after that join.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    size_t lines = 0, start = 0;
    // Mixed lines would break the padding or the JSON of a piece, and lost or split ones would
    // change the count.
    for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
        EXPECT_TRUE(json::parse(got.substr(start, nl - start)).get("pad").string == big) << "line " << lines;
    EXPECT_EQ(lines, 2u * kLines);
}

TEST(MeshLog, DurationText) {
    using std::chrono::milliseconds;
    // Below a second the text is in milliseconds; above it, fractions lose their trailing zeros,
    // as in 1500 giving "1.5s". Once a larger unit appears, the smaller ones stay even at zero.
    // 3723004 is 1 h, 2 min, 3 s and 4 ms, hence "1h2m3.004s".
    struct Case {
        long long ms;
        const char* text;
    } cases[] = {{0, "0s"},         {15, "15ms"},       {999, "999ms"},      {1000, "1s"},         {1500, "1.5s"},
                 {61001, "1m1.001s"}, {3600000, "1h0m0s"}, {3723004, "1h2m3.004s"}, {-1500, "-1.5s"}};
    for (const auto& c : cases) EXPECT_EQ(meshnet::durationText(milliseconds(c.ms)), c.text);
    // Checks the width only, 27 characters with six fraction digits and the closing space, not
    // which date is printed.
    EXPECT_EQ(meshnet::logTimestamp({}).size(), std::string("1970/01/01 00:00:00.000000 ").size());
}

}  // namespace
