// korvane-mesh with the WireGuard node, and a device that is a node of ours
// too (korvane-meshdial): both join through korvane-meshctl, find each
// other's keys and endpoints there, and talk WireGuard over loopback UDP
// with TCP inside the tunnel on both sides. No privileges needed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "device.h"
#include "mesh_fixture.h"
#include "node_key.h"
#include "rpc/base64url.h"
#include "udp.h"

namespace {

using namespace meshtest;

const std::string kKey = "kvm-key-wireguard01";
const std::string kNode = "100.64.0.2";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 1000) % 26);
    return s;
}

using namespace std::chrono_literals;

// A device with the standard app, as far as the handshake goes: a WireGuard
// device of our own on a UDP socket, configured from the enrolment's file
// alone.
class AppDevice {
public:
    explicit AppDevice(const WgQuickFile& f) {
        EXPECT_EQ(udp_.open(0), "");
        std::string priv, pub;
        EXPECT_TRUE(rpc::base64Decode(f.interface.at("PrivateKey"), priv));
        EXPECT_TRUE(rpc::base64Decode(f.peer.at("PublicKey"), pub));
        wg::Key key{};
        std::copy_n(priv.begin(), std::min<size_t>(priv.size(), 32), key.begin());
        std::string address = f.interface.at("Address");
        self_ = *meshnet::parseIp(address.substr(0, address.find('/')));
        device_ = std::make_unique<wg::Device>(
            key, [this](const meshnet::AddrPort& to, wg::Bytes d) { udp_.sendTo(to, d); },
            [this](wg::Bytes) { ++delivered_; });
        wg::PeerConfig pc;
        std::copy_n(pub.begin(), std::min<size_t>(pub.size(), 32), pc.publicKey.begin());
        std::string range = f.peer.at("AllowedIPs");
        pc.allowedIps.push_back({*meshnet::parseIp(range.substr(0, range.find('/'))), std::stoi(range.substr(range.find('/') + 1))});
        pc.endpoint = meshnet::parseAddrPort(f.peer.at("Endpoint"));
        device_->setPeers({pc}, wg::Clock::now());
    }

    // A packet to `to` (which starts a handshake), then the device runs
    // until it has shaken hands or `wait` passes.
    bool handshakeWith(const meshnet::Ip& to, std::chrono::milliseconds wait) {
        std::vector<uint8_t> packet(28, 0);  // IPv4 and a UDP header to port 9
        packet[0] = 0x45, packet[3] = 28, packet[8] = 64, packet[9] = 17, packet[23] = 9, packet[25] = 8;
        std::copy_n(self_.bytes.begin(), 4, packet.begin() + 12);
        std::copy_n(to.bytes.begin(), 4, packet.begin() + 16);
        device_->send(packet, wg::Clock::now());
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (device_->counters().handshakesCompleted > 0) return true;
            std::vector<uint8_t> buf(65536);
            meshnet::AddrPort from;
            long n;
            while ((n = udp_.receive(buf.data(), buf.size(), from)) >= 0) device_->receive({buf.data(), size_t(n)}, from, wg::Clock::now());
            device_->tick(wg::Clock::now());
            std::this_thread::sleep_for(5ms);
        }
        return device_->counters().handshakesCompleted > 0;
    }
    uint64_t initiations() const { return device_->counters().handshakesInitiated; }

private:
    meshnet::UdpSocket udp_;
    meshnet::Ip self_;
    std::unique_ptr<wg::Device> device_;
    int delivered_ = 0;
};

std::string fileText(const std::string& path) { return kvtest::readFile(path).value_or(""); }

// The file's text once a line of it matches `pattern`, or as it stands
// after the wait.
std::string fileWhen(const std::string& path, const std::string& pattern) {
    for (int i = 0; i < kWaitMs / 20; ++i) {
        std::string t = fileText(path);
        if (std::regex_search(t, std::regex(pattern))) return t;
        std::this_thread::sleep_for(20ms);
    }
    return fileText(path);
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

// A device enrolled by the administrator shakes hands with the PC's node,
// which learnt its key (and no endpoint) from its netmap; once revoked, the
// node drops it at once and refuses its handshakes.
TEST(MeshWireGuard, EnrolledDeviceShakesHandsUntilRevoked) {
    kvtest::TempDir dir;
    std::string state = dir.file("ctl");
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kNode + "\"}", {"--state", state});
    Target target([](int) {});
    std::string tslog = dir.file("pc.log");
    Sidecar pc({"--control", control.url(), "--state", dir.file("pc"), "--target",
                "127.0.0.1:" + std::to_string(target.port()), "--send-proxy", "--tslog", tslog, "--status-every", "200ms"},
               {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
    pc.event("ready");

    AdminRun enrolled = meshctlAdmin(state, {"device", "enroll", "phone", "--owner", "ana@example.com", "--no-qr"});
    ASSERT_EQ(enrolled.status, 0) << enrolled.err;
    WgQuickFile file = parseWgQuick(enrolled.out);
    EXPECT_EQ(file.interface.at("Address"), "100.64.0.3/32");
    EXPECT_EQ(file.peer.at("AllowedIPs"), "100.64.0.0/16");
    EXPECT_EQ(file.peer.at("Endpoint"), listed(state, "node").at(0).get("endpoint").string);
    EXPECT_EQ(file.peer.at("PersistentKeepalive"), "25");
    json::Value phone = listed(state, "device").at(0);
    std::string log = fileWhen(tslog, "peer " + meshnode::shortKey(phone.get("key").string) + " added");
    ASSERT_NE(log.find("added"), std::string::npos) << log;

    AppDevice app(file);
    ASSERT_TRUE(app.handshakeWith(*meshnet::parseIp(kNode), 20s)) << fileText(tslog);
    // The node tells the server of the handshake with its status queries.
    json::Value seen;
    for (int i = 0; i < 100 && seen.get("state").string != "online"; ++i) {
        std::this_thread::sleep_for(100ms);
        seen = listed(state, "device").at(0);
    }
    EXPECT_EQ(seen.get("state").string, "online");

    ASSERT_EQ(meshctlAdmin(state, {"device", "revoke", "phone"}).status, 0);
    log = fileWhen(tslog, "peer " + meshnode::shortKey(phone.get("key").string) + " removed");
    ASSERT_NE(log.find("removed"), std::string::npos) << log;
    AppDevice again(file);
    EXPECT_FALSE(again.handshakeWith(*meshnet::parseIp(kNode), 1s));
    log = fileWhen(tslog, "handshake\\(s\\) refused: the sender's key is no peer's");
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
    EXPECT_GE(again.initiations(), 1u);
    EXPECT_FALSE(again.handshakeWith(*meshnet::parseIp(kNode), 0ms));
}

// The node takes the same UDP port at every start, so that a device's fixed
// configuration still names it; when another program holds it, the start
// fails and says what to do.
TEST(MeshWireGuard, UdpPortIsKeptAcrossStarts) {
    kvtest::TempDir dir;
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kNode + "\"}");
    std::string state = dir.file("pc");
    std::vector<std::string> args{"--control", control.url(), "--state", state, "--target", "127.0.0.1:9",
                                  "--send-proxy"};
    auto endpointPort = [&] {
        std::string e = nodesOf(control.url(), state).at(0).get("endpoint").string;
        return e.substr(e.find(':') + 1);
    };
    std::string port;
    for (int start = 0; start < 2; ++start) {
        Sidecar pc(args, {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}});
        pc.event("ready");
        if (start == 0) port = endpointPort();
        EXPECT_EQ(endpointPort(), port);
        EXPECT_EQ(fileText(state + "/udp-port"), port + "\n");
        pc.process().closeStdin();
        EXPECT_EQ(pc.finish(), 0);
    }

    int busy = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    {
        Sidecar pc(args, {{"KVMESH_NODE", "wireguard"}});
        EXPECT_EQ(pc.finish(), 1);
        json::Value last = json::parse(pc.lines().back());
        EXPECT_EQ(last.get("code").string, "up_failed");
        std::string m = last.get("message").string;
        EXPECT_EQ(m.rfind("start: udp port " + port + " is taken by another program.", 0), 0u) << m;
        EXPECT_NE(m.find("remembered in " + state + "/udp-port"), std::string::npos) << m;
        EXPECT_NE(m.find("KVMESH_UDP_PORT"), std::string::npos) << m;
    }
    {
        SCOPED_TRACE("KVMESH_UDP_PORT overrides for one start; the remembered port stays");
        int other = freePort("127.0.0.1");
        Sidecar pc(args, {{"KVMESH_NODE", "wireguard"}, {"KVMESH_UDP_PORT", std::to_string(other)}});
        pc.event("ready");
        EXPECT_EQ(endpointPort(), std::to_string(other));
        EXPECT_EQ(fileText(state + "/udp-port"), port + "\n");
    }
    close(busy);
}

}  // namespace
