// The multiplex verbs through a real korvane-core serve: parameters, limits,
// standard-error reports, teardown at end of input, and descriptor hygiene.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core_process.h"
#include "mux/frame.h"
#include "mux_client.h"

namespace {

constexpr int kMs = 20000;
const std::string kToken(32, 'k');

std::string open(kvtest::CoreClient& c, const std::string& token = kToken) {
    return c.ok("muxOpen", "{\"token\":\"" + token + "\"}");
}

uint16_t portOf(const std::string& result) {
    return uint16_t(std::stoi(result.substr(result.find("\"port\":") + 7)));
}

int openDescriptors(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

int threadsOf(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST(MuxVerbs, TokenLengthSessionIdsAndClose) {
    kvtest::CoreClient c;
    struct Case {
        std::string params, code, message;
    } refusals[] = {
        {"{}", "E_BAD_PARAMS", "'token' must be a non-empty string"},
        {"{\"token\":\"" + std::string(31, 'k') + "\"}", "E_BAD_PARAMS", "token: 32 to 256 characters"},
        {"{\"token\":\"" + std::string(257, 'k') + "\"}", "E_BAD_PARAMS", "token: 32 to 256 characters"},
        {"{\"session\":\"1\"}", "E_BAD_PARAMS", "'session' must be a number"},
    };
    for (const auto& r : refusals) {
        auto reply = c.call(r.params.find("session") != std::string::npos ? "muxClose" : "muxOpen", r.params);
        EXPECT_EQ(reply.errorCode, r.code);
        EXPECT_EQ(reply.errorMessage, r.message);
    }
    std::string first = open(c);
    EXPECT_EQ(first.substr(0, 12), "{\"session\":1");
    std::string second = open(c, std::string(256, 'k'));
    EXPECT_EQ(second.substr(0, 12), "{\"session\":2");
    EXPECT_EQ(c.ok("muxStatus"), "{\"sessions\":2}");
    EXPECT_EQ(c.ok("muxClose", "{\"session\":99}"), "{\"closed\":false}");
    EXPECT_EQ(c.ok("muxClose", "{\"session\":1}"), "{\"closed\":true}");
    EXPECT_EQ(c.ok("muxStatus"), "{\"sessions\":1}");
    EXPECT_EQ(c.finish(), 0);
}

TEST(MuxVerbs, RefusedTokenIsReportedOnStandardError) {
    kvtest::CoreClient c;
    uint16_t port = portOf(open(c));
    tools::MuxClient wrong;
    ASSERT_TRUE(wrong.connect(port));
    wrong.send(mux::kToken, 0, std::string(32, 'x'));
    EXPECT_TRUE(wrong.closedByPeer(kMs));
    tools::MuxClient right;
    ASSERT_TRUE(right.connect(port));
    right.send(mux::kToken, 0, kToken);
    auto ready = right.read(kMs);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->type, mux::kReady);
    EXPECT_EQ(ready->id, 1u);
    // A connection still owing its token when the service ends is refused too.
    tools::MuxClient silent;
    ASSERT_TRUE(silent.connect(portOf(open(c))));
    silent.sendRaw(std::vector<uint8_t>{mux::kToken, 0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // accepted within one 200 ms poll
    EXPECT_EQ(c.finish(), 0);
    EXPECT_EQ(c.process().readStderr(kMs),
              "mux session 1: a connection without the token was refused\n"
              "mux session 2: a connection without the token was refused\n");
}

TEST(MuxVerbs, ThirtyThreeSessionsAndEndOfInputWithSessionsOpen) {
    kvtest::CoreClient c;
    pid_t pid = c.process().pid();
    // Warm up once: sanitizer runtimes start a helper thread of their own
    // with the first thread the program creates.
    open(c);
    EXPECT_EQ(c.ok("muxClose", "{\"session\":1}"), "{\"closed\":true}");
    int fdsBefore = openDescriptors(pid);
    int threadsBefore = threadsOf(pid);
    std::vector<tools::MuxClient> streaming;
    for (int i = 0; i < 32; ++i) {
        uint16_t port = portOf(open(c));
        if (i % 4 == 0) {  // some connect and stream, the rest never connect
            tools::MuxClient m;
            ASSERT_TRUE(m.connect(port));
            m.send(mux::kToken, 0, kToken);
            ASSERT_TRUE(m.read(kMs));
            m.send(mux::kData, 0, std::string(1000, '\x47'));
            streaming.push_back(std::move(m));
        }
    }
    auto refused = c.call("muxOpen", "{\"token\":\"" + kToken + "\"}");
    EXPECT_EQ(refused.errorCode, "E_MUX");
    EXPECT_EQ(refused.errorMessage, "too many mux sessions (32)");
    EXPECT_EQ(c.ok("ping"), "{\"pong\":true}");  // the request loop stays responsive

    // Closing every session gives back every descriptor and thread.
    for (int id = 2; id <= 33; ++id) EXPECT_EQ(c.ok("muxClose", "{\"session\":" + std::to_string(id) + "}"), "{\"closed\":true}");
    EXPECT_EQ(openDescriptors(pid), fdsBefore);
    EXPECT_EQ(threadsOf(pid), threadsBefore);

    // End of input with sessions open (one streaming, one listening): the
    // process stops them and exits 0 within finish's deadline.
    uint16_t port = portOf(open(c));
    open(c);
    tools::MuxClient m;
    ASSERT_TRUE(m.connect(port));
    m.send(mux::kToken, 0, kToken);
    ASSERT_TRUE(m.read(kMs));
    EXPECT_EQ(c.finish(5000), 0);
    EXPECT_TRUE(m.closedByPeer(kMs));
}

}  // namespace
