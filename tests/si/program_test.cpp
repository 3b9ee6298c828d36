// The real korvane-si: options, exit statuses, the document on standard
// output, and when a run stops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core_process.h"
#include "document.h"
#include "options.h"
#include "streams.h"

namespace {

using namespace std::chrono_literals;

tools::Process startSi(const std::vector<std::string>& args) {
    tools::ignoreSigpipe();
    std::vector<std::string> argv{kvtest::programPath("korvane-si")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::Process::spawn(argv);
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome runWith(const std::vector<std::string>& args, const std::string& input) {
    tools::Process p = startSi(args);
    p.write(input);
    p.closeStdin();
    Outcome r;
    r.out = p.readAll(20000);
    r.err = p.readStderr(20000);
    r.status = p.wait(20000).value_or(-1);
    return r;
}

std::string inProcessDocument(const sitest::Mux& mux, bool eit = false) {
    si::Scanner scanner(eit);
    scanner.feed(mux.bytes().data(), mux.bytes().size());
    return si::buildDocument(scanner, {.events = eit}) + "\n";
}

TEST(Program, OptionsAndExitStatuses) {
    const std::string usage = si::kUsage;
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 4},
        {{"--seconds"}, 1},
        {{"--eit", "--seconds"}, 1},
        {{"--seconds", "abc"}, 4},
        {{"--seconds", "-3"}, 4},
        {{"--ait", "--nit", "--eit", "--nit", "--seconds", "5", "--seconds", "7"}, 4},
        {{"--bogus"}, 1},
        {{"-eit"}, 1},
        {{"--EIT"}, 1},
        {{""}, 1},
        {{"--eit=1"}, 1},
    };
    for (const Case& c : cases) {
        std::string name = "args:";
        for (const auto& a : c.args) name += " [" + a + "]";
        Outcome r = runWith(c.args, "");
        EXPECT_EQ(r.status, c.status) << name;
        if (c.status == 1) {
            EXPECT_EQ(r.err, usage) << name;
            EXPECT_EQ(r.out, "") << name;
        } else {
            EXPECT_EQ(r.out.rfind("{\"packets\":0,", 0), 0u) << name << r.out;
            EXPECT_EQ(r.out.back(), '\n') << name;
        }
    }
}

TEST(Program, SecondsOption) {
    struct Case {
        std::vector<std::string> args;
        long long limit;
    } cases[] = {
        {{}, 12},           {{"--eit"}, 30},          {{"--seconds", "5"}, 5},   {{"--seconds", "0"}, 12},
        {{"--eit", "--seconds", "x"}, 30}, {{"--seconds", "12abc"}, 12}, {{"--seconds", "+4"}, 4},
        {{"--seconds", "99999999999999999999999"}, 9223372036854775807LL},
    };
    for (const Case& c : cases) {
        auto o = si::parseOptions(c.args);
        ASSERT_TRUE(o);
        EXPECT_EQ(si::timeLimitSeconds(*o), c.limit) << (c.args.empty() ? "" : c.args.back());
    }
}

TEST(Program, PrintsTheDocumentAndExitsZeroOnceAPatWasSeen) {
    sitest::Mux mux = sitest::sampleMux();
    Outcome r = runWith({}, mux.text());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, inProcessDocument(mux));
    EXPECT_EQ(r.err, "");

    Outcome eit = runWith({"--eit"}, mux.text());
    EXPECT_EQ(eit.status, 0);
    EXPECT_EQ(eit.out, inProcessDocument(mux, true));

    Outcome noise = runWith({}, std::string(5000, 'x'));
    EXPECT_EQ(noise.status, 4);
}

TEST(Program, StopsAsSoonAsTheStreamIsComplete) {
    // The pipe stays open: only the completeness rule can end the run
    // before its 60 seconds.
    tools::Process p = startSi({"--seconds", "60"});
    p.write(sitest::sampleMux().text());
    auto line = p.readLine(10000);
    ASSERT_TRUE(line) << "no document while the input stays open";
    EXPECT_NE(line->find("\"complete\":true"), std::string::npos) << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, NitOptionWaitsForTheNetworkTable) {
    tools::Process p = startSi({"--nit", "--seconds", "60"});
    p.write(sitest::sampleMux().text());
    EXPECT_FALSE(p.outputReady(1500)) << "finished without the NIT";
    sitest::Mux nit;
    nit.add(0x0010, tsbuild::nit(0x3001, 0, tsbuild::networkName("Net"), {}));
    p.write(nit.text());
    auto line = p.readLine(10000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"complete\":true"), std::string::npos) << *line;
    EXPECT_NE(line->find("\"networkId\":12289"), std::string::npos) << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, AitOptionWaitsForTheApplicationTables) {
    sitest::Mux mux;
    mux.add(0x0000, tsbuild::pat(1, 0, {{1, 0x100}}));
    mux.add(0x0100, tsbuild::pmt(1, 0x101, 0, {{0x05, 0x0105, tsbuild::applicationSignalling()}}));
    mux.add(0x0011, tsbuild::sdt(1, 0x2000, 0, {{.sid = 1, .descriptors = {}}}));
    tools::Process p = startSi({"--ait", "--seconds", "60"});
    p.write(mux.text());
    EXPECT_FALSE(p.outputReady(1500)) << "finished without the AIT";
    sitest::Mux ait;
    ait.add(0x0105, tsbuild::ait(0x0010, 0, {}, {{1, 1, 1, tsbuild::applicationName("eng", "App")}}));
    p.write(ait.text());
    auto line = p.readLine(10000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("apps":[{"orgId":1,"appId":1,"appType":16,"control":1,"name":"App"}])"),
              std::string::npos)
        << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, EitRunsUntilTheInputEnds) {
    // Limits beyond what a clock counts in nanoseconds must not wrap round
    // into an immediate stop.
    for (const char* seconds : {"60", "9223372037", "99999999999999999999999"}) {
        tools::Process p = startSi({"--eit", "--seconds", seconds});
        p.write(sitest::sampleMux().text());
        EXPECT_FALSE(p.outputReady(1500)) << "an --eit run stopped early with --seconds " << seconds;
        p.closeStdin();
        auto line = p.readLine(10000);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"events\":[]"), std::string::npos) << *line;
        EXPECT_EQ(p.wait(10000), 0);
    }
}

TEST(Program, TimeLimitIsCheckedAfterEachChunk) {
    tools::Process p = startSi({"--seconds", "1"});
    sitest::Mux patOnly;
    patOnly.add(0, tsbuild::pat(1, 0, {{1, 0x100}}));  // its PMT never comes
    p.write(patOnly.text());
    EXPECT_FALSE(p.outputReady(1300)) << "a blocked read must not be interrupted";
    tsbuild::Bytes null = tsbuild::nullPacket();
    p.write(std::string(null.begin(), null.end()));
    auto line = p.readLine(10000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"complete\":false"), std::string::npos) << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

}  // namespace
