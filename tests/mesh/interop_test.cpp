// The PROXY v2 header read by a real consumer: HAProxy with accept-proxy
// must take the header (identity TLV included) and log the device's mesh
// address and port as the client, and our node's as the destination.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

#include "mesh_fixture.h"

namespace {

using namespace meshtest;

// Looks in three fixed places and not along PATH. Null means no executable was found, and the test
// then skips instead of failing.
const char* haproxyPath() {
    for (const char* p : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

TEST(MeshInterop, HaproxyAcceptsTheHeader) {
    const char* haproxy = haproxyPath();
    if (!haproxy) GTEST_SKIP() << "haproxy is not installed (Debian package haproxy); interop not checked";
    std::string net = meshNet(), node = net + ".2", phone = net + ".7";

    // Answers only to the exact five bytes, so a "pong" at the device also shows that HAProxy took
    // the whole header off before passing the data on.
    Target backend([](int fd) {
        if (readExactly(fd, 5, kWaitMs) == "ping\n") sendText(fd, "pong\n");
    });
    kvtest::TempDir dir;
    int front = freePort("127.0.0.1");
    std::string cfg = dir.path() + "/haproxy.cfg";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before HAProxy starts and reads it. Logging raw to stdout lets the test read the
    // lines from the child process.
    std::ofstream(cfg) << "global\n"
                          "    log stdout format raw local0 info\n"
                          "defaults\n"
                          "    mode tcp\n"
                          "    log global\n"
                          "    timeout connect 5s\n"
                          "    timeout client 20s\n"
                          "    timeout server 20s\n"
                          "frontend fe\n"
                          "    bind 127.0.0.1:" << front << " accept-proxy\n"
                          "    log-format \"proxied src=%ci:%cp dst=%fi:%fp\"\n"
                          "    default_backend be\n"
                          "backend be\n"
                          "    server s1 127.0.0.1:" << backend.port() << "\n";
    // With -db HAProxy stays in the foreground, so the spawned process is the one that logs and
    // later gets the signal.
    tools::Process hap = tools::Process::spawn({haproxy, "-f", cfg, "-db"});
    // HAProxy is ready once its frontend accepts.
    bool listening = false;
    // Up to 500 tries with 20 ms between them, at least ten seconds before giving up.
    for (int i = 0; i < 500 && !listening; ++i) {
        int probe = connectFrom("127.0.0.1", "127.0.0.1", front);
        listening = probe >= 0;
        if (probe >= 0) close(probe);
        if (!listening) usleep(20000);
    }
    ASSERT_TRUE(listening) << "haproxy did not start";

    std::string key = "kvm-key-interop1234";
    Control control("{\"addressBase\":\"" + node + "\",\"keys\":[\"" + key +
                    "\"],\"peers\":[{\"name\":\"phone\",\"user\":\"ana\",\"tags\":[\"tag:a\"],\"addresses\":[\"" +
                    phone + "\"]}]}");
    int port = freePort(node);
    // The sidecar's target is HAProxy's frontend, not the backend, and --send-proxy puts the
    // header in front of the device's data.
    Sidecar mesh({"--control", control.url(), "--state", dir.path() + "/s", "--target",
                  "127.0.0.1:" + std::to_string(front), "--send-proxy", "--listen", ":" + std::to_string(port)},
                 {{"KVMESH_AUTHKEY", key}});
    mesh.event("ready");

    int device = connectFrom(phone, node, port);
    ASSERT_GE(device, 0);
    // Must be read while the socket is open: the source port is picked at connect time and is part
    // of the expected log line.
    std::string deviceAddress = localAddressOf(device);
    ASSERT_TRUE(sendText(device, "ping\n"));
    EXPECT_EQ(readUntilEnd(device, kWaitMs), "pong\n");
    close(device);

    std::string expected = "proxied src=" + deviceAddress + " dst=" + node + ":" + std::to_string(port);
    std::string log;
    // The log line can arrive after the reply, and other lines may come before it, so lines are
    // gathered until the expected text shows up or 100 reads have passed. A failure then prints
    // all that was gathered.
    for (int i = 0; i < 100 && log.find(expected) == std::string::npos; ++i)
        if (auto line = hap.readLine(200)) log += *line + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << "haproxy logged:\n" << log;
    hap.kill(SIGTERM);
    hap.wait(kWaitMs);
}

}  // namespace
