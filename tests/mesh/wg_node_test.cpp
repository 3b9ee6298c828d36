// korvane-mesh with the WireGuard node, and a device that is a node of ours
// too (korvane-meshdial): both join through korvane-meshctl, find each
// other's keys and endpoints there, and talk WireGuard over loopback UDP
// with TCP inside the tunnel on both sides. No privileges needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "mesh_fixture.h"

namespace {

using namespace meshtest;

const std::string kKey = "kvm-key-wireguard01";
const std::string kNode = "100.64.0.2";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 1000) % 26);
    return s;
}

// A target that keeps the header and the device's bytes, and answers only
// once the device has finished sending (so both half-closes are needed).
struct Recorder {
    std::mutex mu;
    std::string received;
};

TEST(MeshWireGuard, DeviceNodeReachesTheTargetThroughTheTunnel) {
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kNode + "\",\"nodeUser\":\"ana@example.com\"}");
    Recorder rec;
    const std::string answer = pattern(1 << 20);
    Target target([&](int fd) {
        std::string got = readUntilEnd(fd, kWaitMs);
        {
            std::lock_guard lock(rec.mu);
            rec.received = got;
        }
        sendText(fd, answer);
    });
    kvtest::TempDir dir;
    Sidecar mesh({"--control", control.url(), "--state", dir.path() + "/pc", "--target",
                  "127.0.0.1:" + std::to_string(target.port()), "--send-proxy", "--status-every", "1s"},
                 {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    json::Value ready = mesh.event("ready");
    ASSERT_EQ(ready.get("ips").array.size(), 1u);
    EXPECT_EQ(ready.get("ips").array[0].string, kNode);

    Dialer tablet(control.url(), "tablet", kNode + ":8391", {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    const std::string sent = pattern(2 << 20);
    ASSERT_TRUE(tablet.process().write(sent));
    tablet.process().closeStdin();
    std::string back = tablet.process().readAll(kWaitMs * 3);
    EXPECT_EQ(tablet.process().wait(kWaitMs), 0) << tablet.stderrText();
    EXPECT_EQ(back.size(), answer.size());
    EXPECT_TRUE(back == answer) << "the answer came back changed";

    std::string tabletAddress;
    for (const json::Value& n : nodesOf(control.url(), dir.path() + "/pc"))
        if (n.get("name").string == "tablet") tabletAddress = n.get("addresses").array.at(0).string;
    ASSERT_FALSE(tabletAddress.empty());

    std::string got;
    {
        std::lock_guard lock(rec.mu);
        got = rec.received;
    }
    ParsedHeader h = parseHeader(got);
    ASSERT_GT(h.length, 0u) << "no PROXY header";
    EXPECT_EQ(h.source.substr(0, h.source.find(':')), tabletAddress);
    EXPECT_EQ(h.destination, kNode + ":8391");
    json::Value who = json::parse(h.who);
    EXPECT_EQ(who.get("node").string, "tablet");
    EXPECT_EQ(who.get("user").string, "ana@example.com");
    EXPECT_EQ(got.size() - h.length, sent.size());
    EXPECT_TRUE(got.compare(h.length, std::string::npos, sent) == 0) << "the device's bytes arrived changed";

    // The tunnel's real bytes: a direct path to the tablet, and traffic at
    // least the payload each way (plus headers and handshakes).
    bool direct = false;
    int64_t rx = 0, tx = 0;
    for (int i = 0; i < 30 && (!direct || rx < int64_t(sent.size()) || tx < int64_t(answer.size())); ++i) {
        auto next = mesh.nextEvent(3000);
        if (!next) break;
        const json::Value& e = *next;
        if (e.get("event").string == "status")
            for (const json::Value& p : e.get("paths").array)
                direct = direct || (p.get("ips").array.at(0).string == tabletAddress && p.get("via").string == "direct");
        if (e.get("event").string == "traffic") {
            rx += int64_t(e.get("direct").get("rx").number);
            tx += int64_t(e.get("direct").get("tx").number);
        }
    }
    EXPECT_TRUE(direct);
    EXPECT_GE(rx, int64_t(sent.size()));
    EXPECT_GE(tx, int64_t(answer.size()));
    // Sealing adds 32 bytes to each packet of at most 1420: a few percent.
    EXPECT_LT(rx, int64_t(sent.size()) * 11 / 10);
    EXPECT_NE(mesh.stderrText().find("conn#1 from " + tabletAddress), std::string::npos) << mesh.stderrText();
}

TEST(MeshWireGuard, UnknownDestinationsAndPortsFailFast) {
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kNode + "\"}");
    Target target([](int) {});
    kvtest::TempDir dir;
    Sidecar mesh({"--control", control.url(), "--state", dir.path() + "/pc", "--target",
                  "127.0.0.1:" + std::to_string(target.port()), "--send-proxy"},
                 {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    mesh.event("ready");
    // A port nobody listens on inside the mesh: the node's stack resets the
    // connection, which reaches the device through the tunnel.
    Dialer closed(control.url(), "tablet", kNode + ":9", {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    closed.process().closeStdin();
    EXPECT_EQ(closed.process().wait(kWaitMs), 1);
    EXPECT_NE(closed.stderrText().find("dial tcp " + kNode + ":9: connection refused"), std::string::npos)
        << closed.stderrText();
}

}  // namespace
