// Drives the real `korvane-core` program through its standard streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_process.h"

namespace {

constexpr int kMs = 20000;
const std::string kPong = "{\"id\":0,\"ok\":true,\"result\":{\"pong\":true}}";
const std::string kUsage =
    "usage: korvane-core serve      (newline-delimited JSON requests on stdin, see docs/NATIVE-CORE.md)\n"
    "       korvane-core lock       (Windows: holds files read-only for the app: lock|unlock\tpath per line)\n"
    "       korvane-core --version\n";

TEST(ServeProcess, CommandLineModes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", kUsage},
        {{"help"}, 1, "", kUsage},
        {{"serf", "extra"}, 1, "", kUsage},
        {{"--version"}, 0, "korvane-core protocol 1 build 04c4d675bf71\n", ""},
        {{"--version", "serve"}, 0, "korvane-core protocol 1 build 04c4d675bf71\n", ""},
        {{"lock"}, 2, "", "korvane-core lock: Windows only\n"},
        {{"serve", "extra"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        tools::Process p = kvtest::startCore(c.args);
        p.closeStdin();
        EXPECT_EQ(p.readAll(kMs), c.out);
        EXPECT_EQ(p.readStderr(kMs), c.err);
        EXPECT_EQ(p.wait(kMs), c.status);
    }
}

TEST(ServeProcess, LineFramingOverOneByteWritesCrLfAndEmptyLines) {
    tools::Process p = kvtest::startCore();
    // One request, one byte per write: one reply, after the line feed only.
    std::string req = "{\"op\":2}\n";
    for (char c : req) {
        if (c == '\n') {
            EXPECT_FALSE(p.outputReady(50));
        }
        p.write(std::string(1, c));
    }
    EXPECT_EQ(p.readLine(kMs), kPong);
    // Empty lines give nothing; CR LF is answered like LF; three requests in
    // one write are answered in order.
    p.write("\n\r\n{\"id\":1,\"op\":2}\r\n{\"id\":2,\"op\":2}\n{\"id\":3,\"op\":2}\n");
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(p.readLine(kMs), "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":{\"pong\":true}}");
    // A last line without line feed gets no reply; the exit status is 0.
    p.write("{\"op\":2}");
    p.closeStdin();
    EXPECT_EQ(p.readAll(kMs), "");
    EXPECT_EQ(p.wait(kMs), 0);
}

TEST(ServeProcess, OverLongLineIsRefusedAsSoonAsItCrossesTheLimit) {
    const std::string tooLong =
        "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"E_LINE_TOO_LONG\",\"message\":\"request line over 67108864 "
        "bytes\"}}";
    kvtest::CoreClient client;  // the refusal stays unsealed even with a bound key
    tools::Process& p = client.process();
    const size_t limit = 67108864;
    std::string block(1 << 20, 'x');
    for (size_t sent = 0; sent < limit; sent += block.size()) p.write(block);
    EXPECT_FALSE(p.outputReady(300)) << "a line of exactly the limit must not be refused";
    p.write("x");
    EXPECT_EQ(p.readLine(kMs), tooLong);
    p.write(block);  // the rest of the refused line is skipped up to its line feed
    p.write("\n");
    EXPECT_EQ(client.ok("ping"), "{\"pong\":true}");

    EXPECT_EQ(client.finish(), 0);

    // A line of exactly the limit (its CR included) is handled normally.
    tools::Process fresh = kvtest::startCore();
    std::string head = "{\"op\":2,\"pad\":\"";
    std::string tail = "\"}\r\n";
    fresh.write(head + std::string(limit - head.size() - tail.size() + 1, 'p') + tail);
    EXPECT_EQ(fresh.readLine(kMs), kPong);
    fresh.closeStdin();
    EXPECT_EQ(fresh.wait(kMs), 0);
}

TEST(ServeProcess, EveryMalformedLineGetsExactlyOneReplyAndServingGoesOn) {
    const std::vector<std::string> junk = {
        std::string("\x00\x01\x02\xff\xfe", 5),
        std::string(65, '['),
        std::string(200000, '{'),
        "{\"s\":\"\xc3\x28\xed\xa0\x80\"}",
        "{\"op\":1e999}",
        "{\"op\":2,\"id\":1e300}",
        "{\"op\":1,\"params\":{\"protocol\":1e300}}",
        "{\"op\":2,\"x\":\"\\u12",
        "{\"op\":2,\"x\":\"\\",
        "{\"op\":2,\"mac\":\"abc\",\"seq\":1}",
        "{\"op\":2,\"mac\":\"abc\"}",
        "\"just a string\"",
        "{\"op\":1,\"params\":{\"sessionKey\":\"AAAA\"},\"seq\":1}",
    };
    tools::Process p = kvtest::startCore();
    for (const std::string& line : junk) {
        p.write(line + "\n");
        auto reply = p.readLine(kMs);
        ASSERT_TRUE(reply) << line.substr(0, 40);
        EXPECT_EQ(reply->front(), '{');
        EXPECT_FALSE(p.outputReady(0)) << "more than one reply to " << line.substr(0, 40);
    }
    p.write("{\"op\":2}\n");
    EXPECT_EQ(p.readLine(kMs), kPong);
    p.closeStdin();
    EXPECT_EQ(p.wait(kMs), 0);
}

TEST(ServeProcess, BoundSessionRefusesUnsealedAndReplayedRequests) {
    kvtest::CoreClient client;
    tools::Process& p = client.process();
    tools::ClientSession& s = client.session();
    EXPECT_EQ(client.ok("ping"), "{\"pong\":true}");  // seq 2

    p.write("{\"op\":2}\n");
    auto r = s.open(*p.readLine(kMs));
    EXPECT_TRUE(r.sealOk) << r.problem;
    EXPECT_EQ(r.errorMessage, "bad or missing request mac");

    p.write(s.sealed(9, "ping", "", 2) + "\n");  // replay of seq 2
    r = s.open(*p.readLine(kMs));
    EXPECT_TRUE(r.sealOk) << r.problem;
    EXPECT_EQ(r.errorMessage, "bad or replayed request seq");

    EXPECT_EQ(client.ok("ping"), "{\"pong\":true}");  // seq 3 is still accepted
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
