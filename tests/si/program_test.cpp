// The real korvane-si: options, exit statuses, the document on standard
// output, and when a run stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core_process.h"
#include "document.h"
#include "options.h"
#include "sanitized.h"
#include "streams.h"

namespace {

using namespace std::chrono_literals;

// Ignoring SIGPIPE comes before the spawn because a child that refuses its arguments may exit
// before the caller writes to it. That write must then fail as an ordinary error instead of
// killing the whole test binary.
tools::Process startSi(const std::vector<std::string>& args) {
    tools::ignoreSigpipe();
    std::vector<std::string> argv{kvtest::programPath("korvane-si")};
    argv.insert(argv.end(), args.begin(), args.end());
    return tools::Process::spawn(argv);
}

// Status stays -1 when the program has not exited within the wait, a value that no test expects.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Sends the whole input before reading any output, which suits a program that writes its document
// at the end. Closing stdin must come before the reads: it is the end of input that lets a run
// without a complete stream finish.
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

// Builds the expected output with the library itself, so the tests compare whole documents byte
// for byte. The flag must reach both the scanner and the document options, and the newline matches
// the one the program prints last.
std::string inProcessDocument(const sitest::Mux& mux, bool eit = false) {
    si::Scanner scanner(eit);
    scanner.feed(mux.bytes().data(), mux.bytes().size());
    return si::buildDocument(scanner, {.events = eit}) + "\n";
}

// Status 1 means the arguments were refused, and 4 that they were accepted but no PAT was found. A
// missing value for --seconds is refused, while an unusable one such as "abc" or "-3" is accepted.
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
    // The input is empty in every case, so accepted arguments give 4 and cannot be confused with
    // the refusals.
    for (const Case& c : cases) {
        std::string name = "args:";
        for (const auto& a : c.args) name += " [" + a + "]";
        Outcome r = runWith(c.args, "");
        EXPECT_EQ(r.status, c.status) << name;
        if (c.status == 1) {
            EXPECT_EQ(r.err, usage) << name;
            EXPECT_EQ(r.out, "") << name;
        } else {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test: even without input a document with a zero packet count comes out.
            EXPECT_EQ(r.out.rfind("{\"packets\":0,", 0), 0u) << name << r.out;
            EXPECT_EQ(r.out.back(), '\n') << name;
        }
    }
}

// The limit defaults to 12 seconds, or 30 with --eit. Zero and text without a number fall back to
// that default, "+4" gives 4, and a number too large to hold becomes the largest long long.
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
        // Must be fatal, since the next line dereferences the result.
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

    // The letter x is 0x78, not the transport sync byte 0x47, so 5000 of them hold no packet and
    // no PAT.
    Outcome noise = runWith({}, std::string(5000, 'x'));
    EXPECT_EQ(noise.status, 4);
}

TEST(Program, StopsAsSoonAsTheStreamIsComplete) {
    // The pipe stays open: only the completeness rule can end the run
    // before its 60 seconds.
    tools::Process p = startSi({"--seconds", "60"});
    p.write(sitest::sampleMux().text());
    // Ten seconds is well below the 60 second limit, so a run that ended only on time would yield
    // no line here.
    auto line = p.readLine(10000);
    ASSERT_TRUE(line) << "no document while the input stays open";
    EXPECT_NE(line->find("\"complete\":true"), std::string::npos) << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, NitOptionWaitsForTheNetworkTable) {
    tools::Process p = startSi({"--nit", "--seconds", "60"});
    p.write(sitest::sampleMux().text());
    // The same stream completes a run without --nit, so silence for 1.5 seconds shows that the
    // option holds the document back.
    EXPECT_FALSE(p.outputReady(1500)) << "finished without the NIT";
    sitest::Mux nit;
    nit.add(0x0010, tsbuild::nit(0x3001, 0, tsbuild::networkName("Net"), {}));
    p.write(nit.text());
    auto line = p.readLine(10000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"complete\":true"), std::string::npos) << *line;
    // The document prints the id in decimal: 0x3001 is 12289.
    EXPECT_NE(line->find("\"networkId\":12289"), std::string::npos) << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, AitOptionWaitsForTheApplicationTables) {
    sitest::Mux mux;
    mux.add(0x0000, tsbuild::pat(1, 0, {{1, 0x100}}));
    // The PMT announces application signalling on PID 0x0105, which tells the program where to
    // expect the table that is sent later.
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
    // The application type 0x0010 comes out as 16.
    EXPECT_NE(line->find(R"("apps":[{"orgId":1,"appId":1,"appType":16,"control":1,"name":"App"}])"),
              std::string::npos)
        << *line;
    EXPECT_EQ(p.wait(10000), 0);
}

TEST(Program, EitRunsUntilTheInputEnds) {
    // Limits beyond what a clock counts in nanoseconds must not wrap round
    // into an immediate stop.
    for (const char* seconds : {"60", "9223372037", "99999999999999999999999"}) {
        // 9223372037 seconds is just past the edge: as nanoseconds it exceeds the 64-bit maximum
        // of 9223372036854775807. The longest value does not even fit as seconds and is clamped
        // when parsed.
        tools::Process p = startSi({"--eit", "--seconds", seconds});
        p.write(sitest::sampleMux().text());
        EXPECT_FALSE(p.outputReady(1500)) << "an --eit run stopped early with --seconds " << seconds;
        // The sample stream is already complete here, so the end of input is what releases the
        // document.
        p.closeStdin();
        auto line = p.readLine(10000);
        ASSERT_TRUE(line);
        // The sample yields no events, yet the key is still written as an empty array with --eit.
        EXPECT_NE(line->find("\"events\":[]"), std::string::npos) << *line;
        EXPECT_EQ(p.wait(10000), 0);
    }
}

TEST(Program, TimeLimitIsCheckedAfterEachChunk) {
    tools::Process p = startSi({"--seconds", "1"});
    sitest::Mux patOnly;
    // The PAT names program 1 with its PMT on PID 0x100, so the stream stays incomplete and only
    // the time limit can end the run.
    patOnly.add(0, tsbuild::pat(1, 0, {{1, 0x100}}));  // its PMT never comes
    p.write(patOnly.text());
    // By 1.3 seconds the 1 second limit has passed, but no new chunk has arrived to trigger the
    // check.
    EXPECT_FALSE(p.outputReady(1300)) << "a blocked read must not be interrupted";
    tsbuild::Bytes null = tsbuild::nullPacket();
    // A null packet adds no table. Its arrival just ends the blocked read, after which the expired
    // limit is noticed.
    p.write(std::string(null.begin(), null.end()));
    auto line = p.readLine(10000);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"complete\":false"), std::string::npos) << *line;
    // An incomplete document still exits with 0, because a PAT was seen.
    EXPECT_EQ(p.wait(10000), 0);
}

using kvtest::kSanitized;

// Eight days of schedule for `services` services, 48 events a day, with
// texts of the usual length.
sitest::Mux eightDaySchedule(int services) {
    sitest::Mux m;
    for (int sid = 1; sid <= services; ++sid) {
        for (int segment = 0; segment < 64; ++segment) {
            // A segment covers three hours, so 64 of them make eight days. The first 32 go into
            // table 0x50 and the rest into 0x51.
            uint8_t table = uint8_t(0x50 + segment / 32);
            for (int section = 0; section < 2; ++section) {
                std::vector<tsbuild::EitEvent> events;
                for (int k = 0; k < 3; ++k) {
                    // Numbers the half-hour events without gaps across sections and tables:
                    // segment 33, section 1, k 2 gives 33 * 6 + 3 + 2 = 203, which starts 203 *
                    // 1800 seconds after the sample time.
                    int index = segment * 6 + section * 3 + k;
                    std::string n = std::to_string(index);
                    events.push_back({uint16_t(index), sitest::kSampleTime + index * 1800, 1800, 1, false,
                                      tsbuild::cat({tsbuild::shortEvent("eng", "Programme " + n + " on " + std::to_string(sid),
                                                                        "What the programme is about, in a sentence or two: " + n),
                                                    tsbuild::extendedEvent(0, 0, "eng", {},
                                                                           "A longer description that a guide shows on request: "
                                                                           "plot, people and places, number " + n + ".")})});
                }
                // Section numbers step by 8 per segment and restart in the second table. Segment
                // 33 uses sections 8 and 9, and its last section is given as 9. The highest number
                // is 31 * 8 + 1 = 249, which still fits in a byte.
                m.add(0x0012, tsbuild::eit(table, uint16_t(sid), 0x0101, 0x2000, 0, events,
                                           {.sectionNumber = uint8_t(segment % 32 * 8 + section), .lastSectionNumber = 255},
                                           uint8_t(segment % 32 * 8 + 1), 0x51));
            }
        }
    }
    return m;
}

// The defaults remain when the fork or the wait fails, and the status is also -1 when a signal
// ended the child.
struct MeasuredRun {
    int status = -1;
    double peakBytes = 0;
};

// Runs korvane-si from one file into another and measures its peak memory.
// A child's peak counts what it had before its exec, so the caller holds
// little memory of its own when it calls this.
MeasuredRun runMeasured(const std::vector<std::string>& args, const std::string& input, const std::string& output) {
    std::string program = kvtest::programPath("korvane-si");
    // execv takes pointers to mutable characters, so the arguments are copied. The copies and the
    // program path must outlive argv, which only points into them and needs the closing null.
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    MeasuredRun run;
    pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        int in = ::open(input.c_str(), O_RDONLY);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves through _exit so that it neither flushes buffers inherited from the
        // test process nor runs its exit handlers. 126 marks a failed redirection and 127 a failed
        // exec, both distinct from the program's statuses tested here.
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas getrusage for children would mix in
    // earlier runs.
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#ifdef __APPLE__
    run.peakBytes = double(usage.ru_maxrss);  // bytes there
#else
    // Linux gives this figure in kilobytes.
    run.peakBytes = double(usage.ru_maxrss) * 1024;
#endif
    return run;
}

// Memory of a --eit run grows with the document it writes, and by less than
// half as much again: the events are kept compactly, and the document is
// not held whole on top of them. Two schedules, so that what any run costs
// (the program, its buffers) drops out.
TEST(Program, EventScheduleMemoryFollowsTheDocument) {
    if (kSanitized) GTEST_SKIP() << "sanitizer runtimes add memory of their own";
    // The process id keeps test processes running at the same time from sharing files.
    const std::string base = (std::filesystem::temp_directory_path() / ("kv-si-" + std::to_string(::getpid()))).string();
    const std::string input = base + ".ts";
    const std::string outputs[2] = {base + "-1.json", base + "-2.json"};
    const int services[2] = {100, 200};
    MeasuredRun runs[2];
    for (int i = 0; i < 2; ++i) {
        {
            // The inner block closes the file, and so flushes it, before the child reads it. The
            // generated schedule is freed by then too and does not count towards the child's peak.
            std::ofstream f(input, std::ios::binary);
            f << eightDaySchedule(services[i]).text();
        }
        runs[i] = runMeasured({"--eit", "--seconds", "600"}, input, outputs[i]);
        EXPECT_EQ(runs[i].status, 4);  // no PAT
    }
    double document = double(std::filesystem::file_size(outputs[1])) - double(std::filesystem::file_size(outputs[0]));
    double peak = runs[1].peakBytes - runs[0].peakBytes;
    // Without real growth the ratio below would mean nothing. The second schedule has 100 more
    // services of 384 events, 38400 in all, so 8 MB asks for only about 208 bytes per event.
    ASSERT_GT(document, 8e6) << "the schedule did not come out";
    EXPECT_LE(peak, 1.5 * document) << "peak memory grew by " << peak / 1e6 << " MB for " << document / 1e6
                                    << " MB more of document";

    // Written in many pieces, the document is the one built whole.
    std::ifstream written(outputs[0], std::ios::binary);
    const std::string output((std::istreambuf_iterator<char>(written)), {});
    // Built only after both measurements, because memory held here before a fork would count in
    // the child's peak.
    const std::string expected = inProcessDocument(eightDaySchedule(services[0]), true);
    auto [differs, _] = std::mismatch(expected.begin(), expected.end(), output.begin(), output.end());
    // The mismatch search stops at the end of the shorter text, so the sizes are compared as well
    // to catch extra output. Reporting an offset avoids dumping megabytes on failure.
    EXPECT_TRUE(differs == expected.end() && expected.size() == output.size())
        << "first difference at byte " << (differs - expected.begin()) << " of " << expected.size();
    for (const std::string& path : {input, outputs[0], outputs[1]}) std::filesystem::remove(path);
}

}  // namespace
