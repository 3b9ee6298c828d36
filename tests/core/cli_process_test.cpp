// korvane-cli against the real service, and against a fake one that answers
// with a forged seal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core_process.h"

namespace {

constexpr int kMs = 20000;

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{kvtest::programPath("korvane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    tools::Process p = tools::Process::spawn(argv);
    p.write(input);
    p.closeStdin();
    CliRun r;
    r.out = p.readAll(kMs);
    r.err = p.readStderr(kMs);
    r.status = p.wait(kMs).value_or(-1);
    return r;
}

TEST(CliProcess, SendsRequestsFromArgumentsAndStandardInput) {
    CliRun r = cli({"ping", "hello", "{\"protocol\":1}"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 14), "{\"pong\":true}\n");
    EXPECT_NE(r.out.find("\"build\":\"04c4d675bf71\""), std::string::npos);

    r = cli({"--pretty"}, "# a comment\n\nping\nhello {\"protocol\": 1}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 19), "{\n  \"pong\": true\n}\n");
}

TEST(CliProcess, ErrorReplyGivesStatusOneAndTheKeyIsNeverShown) {
    CliRun r = cli({"--trace", "nosuch", "ping"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"pong\":true}\n");  // later requests still run
    EXPECT_NE(r.err.find("nosuch: E_UNKNOWN_METHOD: unknown method: nosuch"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"sessionKey\":\"<redacted>\""), std::string::npos) << r.err;
}

TEST(CliProcess, UsageErrorsAndMissingService) {
    EXPECT_EQ(cli({"--help"}).status, 0);
    EXPECT_EQ(cli({"--bogus"}).status, 2);
    EXPECT_EQ(cli({"{\"a\":1}"}).status, 2);  // params without a verb
    EXPECT_EQ(cli({"ping", "{not json"}).status, 2);
    // Params that are no object are refused, not sent as a verb named "[1]".
    for (const char* params : {"[1]", "5", "\"x\"", " {}"}) {
        CliRun bad = cli({"ping", params});
        EXPECT_EQ(bad.status, params[0] == ' ' ? 0 : 2) << params;
        EXPECT_EQ(bad.out, params[0] == ' ' ? "{\"pong\":true}\n" : "") << params;
    }
    CliRun r = cli({"--core", "/nonexistent/korvane-core", "ping"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
}

TEST(CliProcess, ForgedReplySealIsRejected) {
    char dir[] = "/tmp/kvcliXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string fake = std::string(dir) + "/fake-core";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\nread line\n"
             "echo '{\"id\":1,\"ok\":true,\"result\":{},\"seq\":1,\"mac\":\""
          << std::string(43, 'A') << "\"}'\n";
    }
    chmod(fake.c_str(), 0755);
    CliRun r = cli({"--core", fake, "ping"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("bad seal: reply MAC does not verify"), std::string::npos) << r.err;
    std::remove(fake.c_str());
    rmdir(dir);
}

}  // namespace
