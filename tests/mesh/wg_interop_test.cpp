// The proof against the reference userspace WireGuard: a "phone" in a
// network namespace of its own, joined to this one by a veth pair, runs
// wireguard-go on a TUN device configured with what the coordination
// server hands out; korvane-mesh runs without privileges outside (as user
// nobody where the build allows it). A plain TCP client in the namespace
// reaches the sidecar's mesh address; the target gets the bytes behind a
// PROXY header naming the phone's mesh address; replies come back; both
// half-closes work; and the events report the bytes that really moved. A
// second phone is a device with the standard app, configured only from the
// file that enrolment prints: it survives a restart of korvane-mesh and is
// refused once revoked.
//
// Needs root, network namespaces, /dev/net/tun, ip, wireguard-go and wg;
// skips with the reason otherwise. Everything it creates is removed again,
// failed or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core_process.h"
#include "hex.h"
#include "mesh_fixture.h"
#include "rpc/base64url.h"

namespace {

using namespace meshtest;

const std::string kKey = "kvm-key-interop-wg1";
const std::string kPc = "100.64.0.2";
const std::string kPhone = "100.64.0.7";
constexpr int kPhonePort = 51820;

struct Shell {
    bool ok = false;
    std::string output;
};

Shell sh(const std::string& command) {
    tools::Process p = tools::Process::spawn({"/bin/sh", "-c", command + " 2>&1"});
    Shell r;
    r.output = p.readAll(kWaitMs);
    auto status = p.wait(kWaitMs);
    r.ok = status && *status == 0;
    return r;
}

bool have(const std::string& program) { return sh("command -v " + program).ok; }

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string base64ToHex(const std::string& b64) {
    std::string bytes;
    EXPECT_TRUE(rpc::base64Decode(b64, bytes)) << b64;
    return kvtest::hex(bytes);
}

std::string hexToBase64(const std::string& hexText) { return rpc::base64Encode(kvtest::unhex(hexText)); }

// A namespace with a veth pair to this one, and wireguard-go inside it.
// The destructor removes all of it.
class Phone {
public:
    Phone() {
        int id = getpid() % 16000;
        ns_ = "kvwg" + std::to_string(getpid());
        hostIf_ = "kvh" + std::to_string(getpid());
        wgIf_ = "kvwg" + std::to_string(getpid());
        std::string prefix = "10." + std::to_string(200 + id / 4000) + "." + std::to_string(id % 4000 / 16) + ".";
        int base = id % 16 * 16;
        hostIp_ = prefix + std::to_string(base + 1);
        phoneIp_ = prefix + std::to_string(base + 2);
    }
    ~Phone() {
        if (wireguard_.pid() > 0) {
            wireguard_.kill(SIGTERM);
            wireguard_.wait(kWaitMs);
        }
        sh("ip netns pids " + ns_ + " | xargs -r kill -9");
        sh("ip netns del " + ns_);
        sh("ip link del " + hostIf_);
        sh("rm -f /var/run/wireguard/" + wgIf_ + ".sock");
    }

    // The namespace and the veth pair; the error text or empty.
    std::string create() {
        for (const std::string& c :
             {"ip netns add " + ns_, "ip link add " + hostIf_ + " type veth peer name " + ns_ + "p",
              "ip link set " + ns_ + "p netns " + ns_, "ip addr add " + hostIp_ + "/28 dev " + hostIf_,
              "ip link set " + hostIf_ + " up", "ip -n " + ns_ + " addr add " + phoneIp_ + "/28 dev " + ns_ + "p",
              "ip -n " + ns_ + " link set " + ns_ + "p up", "ip -n " + ns_ + " link set lo up"}) {
            Shell r = sh(c);
            if (!r.ok) return c + ": " + r.output;
        }
        return "";
    }

    // wireguard-go on a TUN device in the namespace, with the phone's key,
    // one peer (the PC) and the phone's mesh address.
    std::string startWireGuard(const std::string& keyFile, const std::string& pcKeyB64, const std::string& pcEndpoint) {
        wireguard_ = tools::Process::spawn({"/usr/bin/env", "ip", "netns", "exec", ns_, "env",
                                            "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1", "wireguard-go", "-f",
                                            wgIf_});
        // wg can configure the device once its control socket is there.
        Shell r;
        for (int i = 0; i < 200; ++i) {
            r = sh("ip netns exec " + ns_ + " wg set " + wgIf_ + " private-key " + keyFile + " listen-port " +
                   std::to_string(kPhonePort) + " peer " + pcKeyB64 + " endpoint " + pcEndpoint +
                   " allowed-ips " + kPc + "/32");
            if (r.ok) break;
            usleep(50000);
        }
        if (!r.ok) return "wg set: " + r.output;
        for (const std::string& c : {"ip -n " + ns_ + " addr add " + kPhone + "/32 dev " + wgIf_,
                                     "ip -n " + ns_ + " link set " + wgIf_ + " mtu 1420 up",
                                     "ip -n " + ns_ + " route add " + kPc + "/32 dev " + wgIf_}) {
            Shell s = sh(c);
            if (!s.ok) return c + ": " + s.output;
        }
        return "";
    }

    // wireguard-go configured as the standard app would be, from the
    // enrolment's file alone: wg setconf with the file less wg-quick's own
    // keys, then the address and the routes of its allowed IPs, as wg-quick
    // sets them.
    std::string startFromFile(const WgQuickFile& f, const std::string& dir) {
        wireguard_ = tools::Process::spawn({"/usr/bin/env", "ip", "netns", "exec", ns_, "env",
                                            "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1", "wireguard-go", "-f",
                                            wgIf_});
        std::string conf = dir + "/phone-setconf.conf";
        std::ofstream(conf) << f.forSetconf();
        Shell r;
        for (int i = 0; i < 200; ++i) {
            r = sh("ip netns exec " + ns_ + " wg setconf " + wgIf_ + " " + conf);
            if (r.ok) break;
            usleep(50000);
        }
        if (!r.ok) return "wg setconf: " + r.output;
        for (const std::string& c : {"ip -n " + ns_ + " addr add " + f.interface.at("Address") + " dev " + wgIf_,
                                     "ip -n " + ns_ + " link set " + wgIf_ + " mtu 1420 up",
                                     "ip -n " + ns_ + " route add " + f.peer.at("AllowedIPs") + " dev " + wgIf_}) {
            Shell s = sh(c);
            if (!s.ok) return c + ": " + s.output;
        }
        return "";
    }

    // wg's time of the last handshake with the PC (0: none yet).
    std::string latestHandshake() {
        std::istringstream in(sh("ip netns exec " + ns_ + " wg show " + wgIf_ + " latest-handshakes").output);
        std::string key, at;
        in >> key >> at;
        return at;
    }

    // A TCP connection from inside the namespace; -1 on failure.
    int connect(const std::string& ip, int port, int timeoutMs = kWaitMs) {
        int fd = -1;
        std::thread t([&] {
            int nsfd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0) return;
            // The namespace is this thread's alone: sockets made here stay in it.
            bool in = setns(nsfd, CLONE_NEWNET) == 0;
            close(nsfd);
            if (!in) return;
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
            ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            pollfd p{s, POLLOUT, 0};
            int err = -1;
            socklen_t len = sizeof err;
            if (poll(&p, 1, timeoutMs) == 1) getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                close(s);
                return;
            }
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
            fd = s;
        });
        t.join();
        return fd;
    }

    // wg's counters for the PC: bytes received from it and sent to it.
    std::pair<int64_t, int64_t> transfer() {
        std::istringstream in(sh("ip netns exec " + ns_ + " wg show " + wgIf_ + " transfer").output);
        std::string key;
        int64_t rx = 0, tx = 0;
        in >> key >> rx >> tx;
        return {rx, tx};
    }

    const std::string& hostIp() const { return hostIp_; }
    const std::string& phoneIp() const { return phoneIp_; }

private:
    std::string ns_, hostIf_, wgIf_, hostIp_, phoneIp_;
    tools::Process wireguard_;
};

// setpriv to run korvane-mesh as nobody, when nobody can run this build.
std::vector<std::string> unprivileged(const std::string& stateParent) {
    std::vector<std::string> wrapper{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (!have("setpriv")) return {};
    std::string probe;
    for (const auto& w : wrapper) probe += w + " ";
    if (!sh(probe + "test -x " + kvtest::programPath("korvane-mesh")).ok) return {};
    chmod(stateParent.c_str(), 0711);
    return wrapper;
}

class MeshInteropWg : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and TUN (CI runs as root)";
        if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun here";
        for (const char* p : {"ip", "wireguard-go", "wg"})
            if (!have(p))
                GTEST_SKIP() << p << " is missing (Debian packages iproute2, wireguard-go, wireguard-tools)";
    }
};

TEST_F(MeshInteropWg, PhoneWithWireguardGoReachesTheTarget) {
    Phone phone;
    if (std::string e = phone.create(); !e.empty()) GTEST_SKIP() << "no network namespace here: " << e;
    kvtest::TempDir dir;
    Shell key = sh("umask 077; wg genkey | tee " + dir.path() + "/phone.key");
    ASSERT_TRUE(key.ok) << key.output;
    std::string phonePub = trim(sh("wg pubkey < " + dir.path() + "/phone.key").output);

    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kPc + "\",\"endpointHost\":\"" +
                    phone.hostIp() +
                    "\",\"peers\":[{\"name\":\"phone.korvane.mesh\",\"user\":\"ana@example.com\",\"tags\":[\"tag:"
                    "family\"],\"key\":\"nodepub:" +
                    base64ToHex(phonePub) + "\",\"addresses\":[\"" + kPhone + "\"],\"endpoint\":\"" +
                    phone.phoneIp() + ":" + std::to_string(kPhonePort) + "\"}]}");

    std::mutex mu;
    std::vector<std::string> received;
    // One target for both cases: "wait" reads to the end and answers; "bye"
    // answers and closes at once.
    Target app([&](int fd) {
        std::string header = readExactly(fd, 16, kWaitMs);
        if (header.size() < 16) return;
        size_t len = size_t(uint8_t(header[14])) << 8 | uint8_t(header[15]);
        header += readExactly(fd, len, kWaitMs);
        std::string mode = readExactly(fd, 4, kWaitMs);
        std::string rest;
        if (mode == "wait") {
            rest = readUntilEnd(fd, kWaitMs);
            sendText(fd, "pong:" + std::to_string(rest.size()));
        } else {
            sendText(fd, "bye");
        }
        std::lock_guard lock(mu);
        received.push_back(header + mode + rest);
    });

    std::string stateParent = dir.path() + "/pc";
    mkdir(stateParent.c_str(), 0700);
    std::vector<std::string> wrapper = unprivileged(dir.path());
    if (!wrapper.empty()) chown(stateParent.c_str(), 65534, 65534);
    Sidecar mesh({"--control", control.url(), "--state", stateParent + "/state", "--target",
                  "127.0.0.1:" + std::to_string(app.port()), "--send-proxy", "--status-every", "1s"},
                 {{"KVMESH_NODE", "wireguard"}, {"KVMESH_AUTHKEY", kKey}}, wrapper);
    json::Value ready = mesh.event("ready");
    ASSERT_FALSE(ready.isNull());
    if (wrapper.empty()) std::cerr << "note: korvane-mesh ran as root (user nobody cannot run this build)\n";

    std::string pcKey, pcEndpoint;
    for (const json::Value& n : nodesOf(control.url(), stateParent + "/state"))
        if (n.get("name").string == "korvane-pc") {
            pcKey = n.get("key").string.substr(8);
            pcEndpoint = n.get("endpoint").string;
        }
    ASSERT_EQ(pcEndpoint.substr(0, pcEndpoint.find(':')), phone.hostIp());
    std::string keyFile = dir.path() + "/phone.key";
    ASSERT_EQ(phone.startWireGuard(keyFile, hexToBase64(pcKey), pcEndpoint), "");

    // The phone ends its side first: the target reads to the end, answers,
    // and the phone gets the answer and the end.
    const std::string payload(300000, 'p');
    int fd = phone.connect(kPc, 8391);
    ASSERT_GE(fd, 0) << "no TCP connection through the tunnel; korvane-mesh said:\n" << mesh.stderrText();
    std::string phoneAddress = localAddressOf(fd);
    EXPECT_EQ(phoneAddress.substr(0, phoneAddress.find(':')), kPhone);
    ASSERT_TRUE(sendText(fd, "wait" + payload));
    shutdown(fd, SHUT_WR);
    bool eof = false;
    EXPECT_EQ(readUntilEnd(fd, kWaitMs, &eof), "pong:" + std::to_string(payload.size()));
    EXPECT_TRUE(eof);
    close(fd);

    // The target ends first: the phone gets its bytes and the end while
    // its own side is still open.
    fd = phone.connect(kPc, 8391);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendText(fd, "once"));
    EXPECT_EQ(readUntilEnd(fd, kWaitMs, &eof), "bye");
    EXPECT_TRUE(eof);
    close(fd);

    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(mu);
            got = received;
        }
        if (got.size() == 2) break;
        usleep(50000);
    }
    ASSERT_EQ(got.size(), 2u);
    ParsedHeader h = parseHeader(got[0]);
    ASSERT_GT(h.length, 0u);
    EXPECT_EQ(h.source, phoneAddress);
    EXPECT_EQ(h.destination, kPc + ":8391");
    json::Value who = json::parse(h.who);
    EXPECT_EQ(who.get("node").string, "phone.korvane.mesh");
    EXPECT_EQ(who.get("user").string, "ana@example.com");
    EXPECT_EQ(got[0].substr(h.length), "wait" + payload);
    EXPECT_EQ(got[1].substr(parseHeader(got[1]).length), "once");

    // The events count what crossed the tunnel: the same bytes wg counts on
    // the other side (a keepalive of 32 bytes either way may fall between
    // the two readings).
    auto [phoneRx, phoneTx] = phone.transfer();
    int64_t rx = 0, tx = 0;
    bool direct = false;
    for (int i = 0; i < 40 && (rx < phoneTx - 64 || tx < phoneRx - 64 || !direct); ++i) {
        auto next = mesh.nextEvent(3000);
        if (!next) break;
        const json::Value& e = *next;
        if (e.get("event").string == "status")
            for (const json::Value& p : e.get("paths").array)
                direct = direct || (p.get("ips").array.at(0).string == kPhone && p.get("via").string == "direct");
        if (e.get("event").string == "traffic") {
            rx += int64_t(e.get("direct").get("rx").number);
            tx += int64_t(e.get("direct").get("tx").number);
        }
    }
    EXPECT_TRUE(direct);
    EXPECT_GT(phoneTx, int64_t(payload.size()));
    EXPECT_LE(std::abs(rx - phoneTx), 64) << "sidecar rx " << rx << ", wireguard-go sent " << phoneTx;
    EXPECT_LE(std::abs(tx - phoneRx), 64) << "sidecar tx " << tx << ", wireguard-go received " << phoneRx;
    EXPECT_NE(mesh.stderrText().find("node=\"phone.korvane.mesh\""), std::string::npos) << mesh.stderrText();
}

// A phone with the standard app: enrolled by the administrator, configured
// from the printed file alone. It reaches the target behind a header that
// names the enrolled device; it reaches the PC again after korvane-mesh
// restarts (same UDP port), with nothing changed on the phone; and once
// revoked, its handshakes fail.
TEST_F(MeshInteropWg, StandardAppDeviceFromItsConfigurationFile) {
    Phone phone;
    if (std::string e = phone.create(); !e.empty()) GTEST_SKIP() << "no network namespace here: " << e;
    kvtest::TempDir dir;
    std::string state = dir.path() + "/ctl";
    Control control("{\"keys\":[\"" + kKey + "\"],\"addressBase\":\"" + kPc + "\",\"endpointHost\":\"" +
                        phone.hostIp() + "\"}",
                    {"--state", state});
    std::mutex mu;
    std::vector<std::string> received;
    Target app([&](int fd) {
        std::string got = readUntilEnd(fd, kWaitMs);
        sendText(fd, "pong");
        std::lock_guard lock(mu);
        received.push_back(got);
    });

    std::string stateParent = dir.path() + "/pc";
    mkdir(stateParent.c_str(), 0700);
    std::vector<std::string> wrapper = unprivileged(dir.path());
    if (!wrapper.empty()) chown(stateParent.c_str(), 65534, 65534);
    std::string tslog = stateParent + "/tslog";
    std::vector<std::string> args{"--control", control.url(), "--state", stateParent + "/state", "--target",
                                  "127.0.0.1:" + std::to_string(app.port()), "--send-proxy", "--tslog", tslog};
    auto pc = std::make_unique<Sidecar>(args, std::map<std::string, std::string>{{"KVMESH_NODE", "wireguard"},
                                                                                 {"KVMESH_AUTHKEY", kKey}},
                                        wrapper);
    ASSERT_FALSE(pc->event("ready").isNull());

    AdminRun enrolled = meshctlAdmin(state, {"device", "enroll", "phone.korvane.mesh", "--owner", "ana@example.com",
                                             "--tags", "tag:family", "--no-qr"});
    ASSERT_EQ(enrolled.status, 0) << enrolled.err;
    WgQuickFile file = parseWgQuick(enrolled.out);
    std::string device = file.interface.at("Address").substr(0, file.interface.at("Address").find('/'));
    ASSERT_EQ(phone.startFromFile(file, dir.path()), "");

    // One exchange from the phone: its bytes and the header the target got.
    auto exchange = [&](int timeoutMs) -> std::optional<ParsedHeader> {
        int fd = phone.connect(kPc, 8391, timeoutMs);
        if (fd < 0) return std::nullopt;
        sendText(fd, "hello");
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(readUntilEnd(fd, kWaitMs), "pong");
        close(fd);
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lock(mu);
                if (!received.empty()) {
                    ParsedHeader h = parseHeader(received.back());
                    EXPECT_EQ(received.back().substr(h.length), "hello");
                    received.clear();
                    return h;
                }
            }
            usleep(50000);
        }
        return ParsedHeader{};
    };
    auto expectDevice = [&](const ParsedHeader& h) {
        EXPECT_EQ(h.source.substr(0, h.source.find(':')), device);
        EXPECT_EQ(h.destination, kPc + ":8391");
        ASSERT_FALSE(h.who.empty());
        json::Value who = json::parse(h.who);
        EXPECT_EQ(who.get("node").string, "phone.korvane.mesh");
        EXPECT_EQ(who.get("user").string, "ana@example.com");
        ASSERT_EQ(who.get("tags").array.size(), 1u);
        EXPECT_EQ(who.get("tags").array[0].string, "tag:family");
    };
    auto first = exchange(kWaitMs);
    ASSERT_TRUE(first) << "no TCP connection through the tunnel; korvane-mesh said:\n" << pc->stderrText();
    expectDevice(*first);

    // korvane-mesh restarts under the running phone: the phone's stale
    // session goes unanswered until it shakes hands anew (15 s on), at the
    // same endpoint.
    pc->process().closeStdin();
    EXPECT_EQ(pc->finish(), 0);
    pc = std::make_unique<Sidecar>(args, std::map<std::string, std::string>{{"KVMESH_NODE", "wireguard"}}, wrapper);
    ASSERT_FALSE(pc->event("ready").isNull());
    auto second = exchange(90000);
    ASSERT_TRUE(second) << "the phone did not reach the restarted node; korvane-mesh said:\n" << pc->stderrText();
    expectDevice(*second);

    // Revoked: the node drops the phone at once, and refuses its next
    // handshake.
    std::string before = phone.latestHandshake();
    ASSERT_EQ(meshctlAdmin(state, {"device", "revoke", "phone.korvane.mesh"}).status, 0);
    json::Value listedPhone = listed(state, "device").at(0);
    std::string shortKey = listedPhone.get("key").string.substr(0, 16);
    std::string log;
    for (int i = 0; i < 400 && log.find(shortKey + " removed") == std::string::npos; ++i, usleep(50000))
        log = kvtest::readFile(tslog).value_or("");
    ASSERT_NE(log.find(shortKey + " removed"), std::string::npos) << log;
    EXPECT_LT(phone.connect(kPc, 8391, 25000), 0);
    for (int i = 0; i < 400 && log.find("handshake(s) refused") == std::string::npos; ++i, usleep(50000))
        log = kvtest::readFile(tslog).value_or("");
    EXPECT_NE(log.find("handshake(s) refused: the sender's key is no peer's"), std::string::npos) << log;
    EXPECT_EQ(phone.latestHandshake(), before);
}

}  // namespace
