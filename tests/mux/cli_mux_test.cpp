// korvane-cli's session commands against the real service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core_process.h"
#include "stream_fixture.h"

namespace {

constexpr int kMs = 30000;

struct Temp {
    std::string path;
    explicit Temp(const std::string& name) : path("/tmp/kv-cli-mux-" + std::to_string(getpid()) + "-" + name) {}
    ~Temp() { std::remove(path.c_str()); }
};

std::pair<int, std::string> cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kvtest::programPath("korvane-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    tools::Process p = tools::Process::spawn(argv);
    p.closeStdin();
    std::string out = p.readAll(kMs);
    return {p.wait(kMs).value_or(-1), out};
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
    for (size_t i = 0; i < bytes.size(); i += 188) pids.insert((uint8_t(bytes[i + 1]) & 0x1F) << 8 | uint8_t(bytes[i + 2]));
    EXPECT_EQ(pids, (std::set<int>{0, 0x100, 0x101, 0x102}));

    std::tie(rc, text) = cli({"frames", "--split", "1", "--tap", "0x102", "--summary", in.path});
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("type 18 (split: service found) consumer 1: 1 frames"), std::string::npos) << text;
    EXPECT_NE(text.find("type 20 (tap: payload seen) consumer 3: 1 frames"), std::string::npos) << text;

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
    EXPECT_EQ(cli({"--core", core.path, "split", "1", in.path, "-o", out.path}).first, 2);
    EXPECT_EQ(contents(out.path), "keep");
    // Service ids are decimal or 0x-hexadecimal, never octal.
    EXPECT_EQ(cli({"split", "08", in.path, "-o", out.path}).first, 0);
    EXPECT_EQ(contents(out.path), "") << "service 8 does not exist: an empty programme";

    // A service that dies while the input is still streaming: the output is
    // cut short, and the run must say so.
    std::ofstream(core.path) << "#!/bin/sh\nexec timeout -s KILL 1 " << kvtest::programPath("korvane-core") << " \"$@\"\n";
    ::chmod(core.path.c_str(), 0700);
    tools::ignoreSigpipe();  // the run may end before we stop writing
    tools::Process p = tools::Process::spawn(
        {kvtest::programPath("korvane-cli"), "--core", core.path, "split", "1", "-", "-o", out.path});
    p.write(std::string(stream.begin(), stream.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    p.write(std::string(stream.begin(), stream.end()));
    p.closeStdin();
    EXPECT_NE(p.wait(kMs).value_or(0), 0);
}

}  // namespace
