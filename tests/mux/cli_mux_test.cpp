// korvane-cli's session commands against the real service.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core_process.h"
#include "stream_fixture.h"
#include "temp_dir.h"

namespace {

// Runs korvane-cli as a child process and judges it from outside, by its exit status, its two
// output streams and the files it leaves on disk. Input streams are built in memory, then written
// to a temporary file or piped to standard input. Runs left to finish by themselves go through
// cliRun; tests that must act in mid-run spawn the process directly. The expected statuses are 0
// for success, 1 for a run that failed on its input or got an error frame, 2 for one that could
// not start, and 128 plus the signal number for an interrupted one.
constexpr int kMs = 30000;

// Holds a path only; the file appears when someone writes it. The process id keeps parallel test
// processes apart, but two live objects with the same name in one process would share a file. The
// destructor ignores a failed removal, so a path never written is fine.
struct Temp {
    std::string path;
    explicit Temp(const std::string& name) : path("/tmp/kv-cli-mux-" + std::to_string(getpid()) + "-" + name) {}
    ~Temp() { std::remove(path.c_str()); }
};

using kvtest::CliRun;

CliRun cliRun(const std::vector<std::string>& args) { return kvtest::runCli(args, "", kMs); }

void writeStream(const std::string& path, const tsbuild::Bytes& stream) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
}

// Names in a directory, to see that nothing was left behind.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Status and standard output.
std::pair<int, std::string> cli(const std::vector<std::string>& args) {
    CliRun r = cliRun(args);
    return {r.status, r.out};
}

TEST(CliMux, SplitWritesOneProgrammeAndFramesListsWhatComesBack) {
    Temp in("in.ts"), out("out.ts");
    tsbuild::Bytes stream = muxtest::twoProgrammes(5);
    std::ofstream(in.path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));

    auto [rc, text] = cli({"split", "0x0001", in.path, "-o", out.path});
    EXPECT_EQ(rc, 0);
    std::ifstream f(out.path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(bytes.size(), 0u);
    ASSERT_EQ(bytes.size() % 188, 0u);
    std::set<int> pids;
    // The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x02 give 0x01 << 8 |
    // 0x02 = 0x102; the mask drops the flag bits above.
    for (size_t i = 0; i < bytes.size(); i += 188) pids.insert((uint8_t(bytes[i + 1]) & 0x1F) << 8 | uint8_t(bytes[i + 2]));
    // Comparing the whole set also catches packets of the other programme that slipped through.
    EXPECT_EQ(pids, (std::set<int>{0, 0x100, 0x101, 0x102}));

    std::tie(rc, text) = cli({"frames", "--split", "1", "--tap", "0x102", "--summary", in.path});
    EXPECT_EQ(rc, 0);
    // Consumer numbers in this output are not a running count: the tap is 3 although only a split
    // and a tap were requested, and the clean consumer below is 2 with nothing before it.
    EXPECT_NE(text.find("type 18 (split: service found) consumer 1: 1 frames"), std::string::npos) << text;
    EXPECT_NE(text.find("type 20 (tap: payload seen) consumer 3: 1 frames"), std::string::npos) << text;

    // The text [1] is valid JSON but not an object, so the service refuses the consumer with an
    // error frame.
    std::tie(rc, text) = cli({"frames", "--clean", "[1]", in.path});
    EXPECT_EQ(rc, 1) << "an error frame makes the run fail";
    EXPECT_NE(text.find("type 63 (error) consumer 2"), std::string::npos) << text;
}

TEST(CliMux, SplitFailuresLeaveTheOutputAloneAndFailTheRun) {
    Temp in("in.ts"), out("out.ts"), core("core.sh");
    tsbuild::Bytes stream = muxtest::twoProgrammes(5);
    std::ofstream(in.path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
    auto contents = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), {});
    };

    // A run that cannot start does not empty an existing output file.
    std::ofstream(out.path) << "keep";
    EXPECT_EQ(cli({"split", "1", in.path + ".missing", "-o", out.path}).first, 2);
    // Nothing has been written to core.path yet, so --core names a file that does not exist. This
    // check has to stay ahead of the script written below.
    EXPECT_EQ(cli({"--core", core.path, "split", "1", in.path, "-o", out.path}).first, 2);
    EXPECT_EQ(contents(out.path), "keep");
    // Service ids are decimal or 0x-hexadecimal, never octal.
    CliRun r = cliRun({"split", "08", in.path, "-o", out.path});
    // Read with C's octal prefix rule, 08 would stop at the 8 and yield service 0; the message
    // naming service 8 proves the decimal reading.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("service 8 not found in the input"), std::string::npos) << r.err;
    EXPECT_EQ(contents(out.path), "keep");

    // A service that dies while the input is still streaming: the output is
    // cut short, and the run must say so.
    std::ofstream(core.path) << "#!/bin/sh\nexec timeout -s KILL 1 " << kvtest::programPath("korvane-core") << " \"$@\"\n";
    ::chmod(core.path.c_str(), 0700);
    tools::ignoreSigpipe();  // the run may end before we stop writing
    tools::Process p = tools::Process::spawn(
        {kvtest::programPath("korvane-cli"), "--core", core.path, "split", "1", "-", "-o", out.path});
    p.write(std::string(stream.begin(), stream.end()));
    // The script kills the service after one second, so by 2.5 seconds it is gone and the second
    // write arrives at a run without its service.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    p.write(std::string(stream.begin(), stream.end()));
    p.closeStdin();
    // A wait that yields no status counts as 0 here and fails the check, so a hanging run cannot
    // pass for a failing one.
    EXPECT_NE(p.wait(kMs).value_or(0), 0);
}

// A run that finds nothing to write says why, fails, and leaves the target
// as it was: absent, or with its old contents.
TEST(CliMux, RunsThatFindNothingSaySoAndWriteNothing) {
    kvtest::TempDir dir;
    std::string stream = dir.file("in.ts"), text = dir.file("notes.txt"), patOnly = dir.file("pat.ts");
    writeStream(stream, muxtest::twoProgrammes(3));
    // The text is longer than 21 packets of 188 bytes but holds no 0x47 sync byte, so size alone
    // cannot explain the refusal.
    kvtest::writeFile(text, std::string(4000, 'x') + "\n");
    tsbuild::Bytes pat;
    uint8_t cc = 0;
    // The PAT lists service 1 with its PMT on PID 0x100, but no such PMT follows. The service is
    // therefore known, and the error must differ from "not found".
    for (int i = 0; i < 3; ++i) tsbuild::append(pat, tsbuild::packetizeSection(0, cc, tsbuild::pat(1, 0, {{1, 0x100}})));
    writeStream(patOnly, pat);
    std::string out = dir.file("out.ts");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"service not in the stream", {"split", "999", stream, "-o", out}, "service 999 not found in the input"},
        {"input is no transport stream", {"split", "1", text, "-o", out}, "no transport-stream packets in the input"},
        {"empty input", {"split", "1", "/dev/null", "-o", out}, "no transport-stream packets in the input"},
        {"service without its PMT", {"split", "1", patOnly, "-o", out}, "service 1: no programme map (PMT)"},
        {"frames for a missing service", {"frames", "--split", "999", "--summary", stream}, "service 999 not found"},
        {"frames on text", {"frames", "--tap", "0x100", text}, "no transport-stream packets in the input"},
    };
    // Taken once the inputs exist and before out.ts does, so any extra name later comes from a
    // run.
    const std::set<std::string> before = listing(dir.path());
    // The absent case must come first, because "keep" is written once and then stays for all the
    // cases after it.
    for (bool existing : {false, true}) {
        if (existing) kvtest::writeFile(out, "keep");
        for (const Case& c : cases) {
            CliRun r = cliRun(c.args);
            EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
            EXPECT_EQ(kvtest::readFile(out), existing ? std::optional<std::string>("keep") : std::nullopt) << c.name;
            std::set<std::string> after = before;
            if (existing) after.insert("out.ts");
            EXPECT_EQ(listing(dir.path()), after) << c.name << ": something was left behind";
        }
    }
}

TEST(CliMux, SplitOutputAppearsWholeOrWhereItIsAsked) {
    kvtest::TempDir dir;
    std::string in = dir.file("in.ts"), out = dir.file("out.ts");
    writeStream(in, muxtest::twoProgrammes(3));

    CliRun r = cliRun({"split", "1", in, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(kvtest::readFile(out).value_or("").size(), 0u);
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"in.ts", "out.ts"}));
    EXPECT_NE(r.err.find(" MB in "), std::string::npos) << "no closing line with the total: " << r.err;
    EXPECT_NE(r.err.find(" MB/s"), std::string::npos) << r.err;

    // A device is written in place, never renamed over.
    r = cliRun({"split", "1", in, "-o", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // Renaming a finished file over the path would have replaced the device node with a regular
    // file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Ctrl-C (SIGINT to the whole process group, as a terminal sends it) or
// SIGTERM (to korvane-cli alone) while a split streams: the session is
// closed, nothing is written, and the status says which signal it was.
TEST(CliMux, InterruptedSplitClosesTheSessionAndWritesNothing) {
    tools::ignoreSigpipe();
    tsbuild::Bytes stream = muxtest::twoProgrammes(5);
    struct Case {
        int signal;
        bool wholeGroup;
        int status;
        const char* said;
    };
    // The statuses follow the shell convention of 128 plus the signal number: SIGINT is 2, giving
    // 130, and SIGTERM is 15, giving 143.
    for (const Case& c : {Case{SIGINT, true, 130, "interrupted (SIGINT)"}, Case{SIGTERM, false, 143, "terminated (SIGTERM)"}}) {
        kvtest::TempDir dir;
        std::string out = dir.file("out.ts");
        tools::Process::Options streams;
        // With its own group, the child's pid is also the group id, so a kill on the negative pid
        // reaches korvane-cli and its children but not the test itself.
        streams.newProcessGroup = true;
        tools::Process p = tools::Process::spawn(
            {kvtest::programPath("korvane-cli"), "--trace", "split", "1", "-", "-o", out}, streams);
        // Standard input stays open: the run would wait for more forever.
        p.write(std::string(stream.begin(), stream.end()));
        std::string err;
        char buf[4096];
        pollfd pfd{p.stderrFd(), POLLIN, 0};
        // Signalling before the session is open would leave nothing to close, so wait for its id
        // in the trace. The search covers all text so far, since a read may end inside the word;
        // the timeout applies to each poll, not to the whole loop.
        while (err.find("\"session\":") == std::string::npos && ::poll(&pfd, 1, kMs) > 0) {
            ssize_t n = ::read(p.stderrFd(), buf, sizeof buf);
            // End of file means the run ended early; the assertion below then reports what it had
            // printed.
            if (n <= 0) break;
            err.append(buf, size_t(n));
        }
        ASSERT_NE(err.find("\"session\":"), std::string::npos) << "no muxOpen reply:\n" << err;
        ::kill(c.wholeGroup ? -p.pid() : p.pid(), c.signal);
        EXPECT_EQ(p.wait(kMs), c.status) << c.said;
        err += p.readStderr(kMs);
        EXPECT_NE(err.find("\"method\":\"muxClose\""), std::string::npos) << c.said << "\n" << err;
        // Starting at size - 2 skips the final newline. For "a\nb\n", of size 4, the search starts
        // at index 2, finds the newline at 1 and leaves "b\n". With no earlier newline, npos + 1
        // wraps to 0 and the whole text is taken.
        std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
        EXPECT_EQ(last, std::string("korvane-cli: ") + c.said + ": session closed, nothing written to " + out + "\n");
        // The input came through the pipe, so the directory started empty and even a partial
        // output file would show.
        EXPECT_TRUE(listing(dir.path()).empty()) << c.said;
    }
}

}  // namespace
