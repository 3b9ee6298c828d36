// Multiplex sessions of a real korvane-core whose address space is cut down
// (RLIMIT_AS) once its sessions are running: what one frame produces does
// not grow with the consumers it feeds, an announced payload costs nothing
// until it arrives, and running out of memory on a session's thread ends at
// most that session, never the service.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core_process.h"
#include "mux/frame.h"
#include "mux_client.h"
#include "mux_fixture.h"
#include "sanitized.h"
#include "stream_fixture.h"
#include "ts/program_split.h"

namespace {

using kvtest::kSanitized;

constexpr int kMs = 60000;
constexpr uint64_t kMiB = uint64_t(1) << 20;
const std::string kToken(32, 'm');

// Address space a process has mapped, from /proc; 0 when unknown.
uint64_t addressSpaceOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// FNV-1a, to compare streams of output without keeping them.
struct Digest {
    uint64_t bytes = 0;
    uint64_t hash = 14695981039346656037ull;
    void add(const std::vector<uint8_t>& b) {
        bytes += b.size();
        for (uint8_t x : b) hash = (hash ^ x) * 1099511628211ull;
    }
    bool operator==(const Digest&) const = default;
};

// A 16 MiB multiplex whose programme 1 is nearly all of it.
const tsbuild::Bytes& largeStream() {
    static const tsbuild::Bytes stream = [] {
        tsbuild::Bytes s = muxtest::twoProgrammes(1);
        uint8_t cc = 0;
        while (s.size() < mux::kMaxFramePayload)
            tsbuild::append(s, tsbuild::packetizePes(0x101, cc, tsbuild::Bytes(180000, 0x5A)));
        s.resize(mux::kMaxFramePayload / 188 * 188);
        return s;
    }();
    return stream;
}

class MuxMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "sanitizer runtimes reserve terabytes of address space: no limit fits";
#ifndef __linux__
        GTEST_SKIP() << "limits another process's address space with prlimit(2)";
#endif
        // glibc keeps a reserve of address space per malloc arena (tens of
        // MiB each, already mapped, so no limit governs it) and raises the
        // size from which blocks get mappings of their own as they are
        // freed. One arena and a fixed threshold make every large block a
        // new mapping, which the limit governs.
        std::vector<std::pair<const char*, const char*>> tuning = {{"MALLOC_ARENA_MAX", "1"},
                                                                   {"MALLOC_MMAP_THRESHOLD_", "131072"}};
        std::vector<std::optional<std::string>> saved;
        for (auto [name, value] : tuning) {
            const char* before = std::getenv(name);
            saved.push_back(before ? std::optional<std::string>(before) : std::nullopt);
            ::setenv(name, value, 1);
        }
        core.emplace();
        for (size_t i = 0; i < tuning.size(); ++i) {
            if (saved[i])
                ::setenv(tuning[i].first, saved[i]->c_str(), 1);
            else
                ::unsetenv(tuning[i].first);
        }
    }

    // Opens a session and connects to it with the token.
    tools::MuxClient session() {
        std::string r = core->ok("muxOpen", "{\"token\":\"" + kToken + "\"}");
        tools::MuxClient c;
        EXPECT_TRUE(c.connect(uint16_t(std::stoi(r.substr(r.find("\"port\":") + 7)))));
        c.send(mux::kToken, 0, kToken);
        auto ready = c.read(kMs);
        EXPECT_TRUE(ready && ready->type == mux::kReady);
        return c;
    }

    // Lets the service map `headroom` bytes beyond what it maps now (0: no limit).
    void allowOnly(uint64_t headroom) {
#ifdef __linux__
        rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
        if (headroom) limit.rlim_cur = addressSpaceOf(core->process().pid()) + headroom;
        ASSERT_EQ(::prlimit(core->process().pid(), RLIMIT_AS, &limit, nullptr), 0);
#endif
    }

    // Reads frames until the answer to sync `id`; false when none came.
    static bool untilSync(tools::MuxClient& c, uint32_t id, const std::function<void(const tools::MuxFrame&)>& each = {}) {
        while (auto f = c.read(kMs)) {
            if (f->type == mux::kSyncReply && f->id == id) return true;
            if (each) each(*f);
        }
        return false;
    }

    std::optional<kvtest::CoreClient> core;
};

// Every split of a 16 MiB frame produces about 16 MiB; sixty-four of them
// held at once would need a gigabyte, which the service is not given.
TEST_F(MuxMemory, OutputOfOneFrameDoesNotGrowWithItsConsumers) {
    constexpr uint32_t kSplits = 64;
    tools::MuxClient c = session();
    for (uint32_t id = 1; id <= kSplits; ++id) c.send(mux::kAddSplit, id, muxtest::be16(1));
    c.send(mux::kSync, 1);
    ASSERT_TRUE(untilSync(c, 1));
    allowOnly(256 * kMiB);

    ASSERT_TRUE(c.send(mux::kData, 0, largeStream()));
    c.send(mux::kSync, 2);
    std::map<uint32_t, Digest> outputs;
    std::vector<std::string> errors;
    ASSERT_TRUE(untilSync(c, 2, [&](const tools::MuxFrame& f) {
        if (f.type == mux::kSplitData) outputs[f.id].add(f.payload);
        if (f.type == mux::kError) errors.push_back(f.text());
    })) << "the session ended";
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Each split delivered what a split fed the whole frame at once yields.
    ts::ProgramSplit reference(1);
    Digest expected;
    auto out = reference.feed(largeStream());
    expected.add(std::vector<uint8_t>(out.begin(), out.end()));
    ASSERT_GT(expected.bytes, 15 * kMiB);
    ASSERT_EQ(outputs.size(), kSplits);
    for (const auto& [id, digest] : outputs) EXPECT_EQ(digest, expected) << "split " << id;

    allowOnly(0);
    EXPECT_EQ(core->ok("muxStatus"), "{\"sessions\":1}");
    EXPECT_EQ(core->finish(), 0);
}

// A header that announces 16 MiB costs nothing until the bytes come: all
// thirty-two sessions may wait for one at once. A session whose payload
// then arrives into too little memory ends alone, with its line.
TEST_F(MuxMemory, PayloadCostsMemoryOnlyAsItArrives) {
    std::vector<tools::MuxClient> clients;
    for (int i = 0; i < 32; ++i) clients.push_back(session());
    allowOnly(128 * kMiB);
    const tsbuild::Bytes& payload = largeStream();
    // The header announces the whole payload; only its first bytes follow.
    auto header = mux::encodeHeader(mux::kData, 0, uint32_t(payload.size()));
    std::vector<uint8_t> start(header.begin(), header.end());
    start.insert(start.end(), payload.begin(), payload.begin() + 100);
    for (auto& c : clients) ASSERT_TRUE(c.sendRaw(start));
    EXPECT_EQ(core->ok("ping"), "{\"pong\":true}");

    // Once one really arrives into too little memory, its session ends.
    allowOnly(6 * kMiB);
    // A session that ends reads no more: the rest of the frame stays unsent.
    timeval giveUp{2, 0};
    ::setsockopt(clients[1].fd(), SOL_SOCKET, SO_SNDTIMEO, &giveUp, sizeof giveUp);
    clients[1].sendRaw(std::span(payload).subspan(100));
    EXPECT_TRUE(clients[1].closedByPeer(kMs));
    // With memory enough, another is executed and its sync answered.
    allowOnly(128 * kMiB);
    ASSERT_TRUE(clients[2].sendRaw(std::span(payload).subspan(100))) << core->process().readStderr(kMs);
    clients[2].send(mux::kSync, 7);
    EXPECT_TRUE(untilSync(clients[2], 7));
    EXPECT_EQ(core->ok("ping"), "{\"pong\":true}");
    EXPECT_EQ(core->finish(), 0);
    EXPECT_NE(core->process().readStderr(kMs).find("mux session 2: reading failed: std::bad_alloc\n"), std::string::npos);
}

// An allocation that fails while a frame executes becomes an error frame,
// and the session goes on with the next frame.
TEST_F(MuxMemory, RunningOutWhileExecutingAFrameGivesAnErrorFrame) {
    // Preferences that parse into far more memory than their text takes.
    std::string prefs = "{\"audioLanguages\":[";
    while (prefs.size() < 8 * kMiB) prefs += "\"aa\",";
    prefs += "\"aa\"]}";
    std::vector<uint8_t> cleanPayload = mux::cleanPayload(0, prefs);
    const tsbuild::Bytes& stream = largeStream();
    const std::vector<uint8_t> data(stream.begin(), stream.begin() + kMiB);

    struct Case {
        const char* what;
        uint32_t splits;  // made beforehand, none fed yet
        mux::Frame frame;
        uint64_t headroom;
        uint32_t errorId;
        std::string error;
    } cases[] = {
        {"sixty-four splits fed at once", 64, {mux::kData, 0, data}, 4 * kMiB, 0, "std::bad_alloc"},
        {"clean preferences", 0, {mux::kAddClean, 5, cleanPayload}, 32 * kMiB, 5, "addClean: std::bad_alloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tools::MuxClient client = session();
        for (uint32_t id = 1; id <= c.splits; ++id) client.send(mux::kAddSplit, id, muxtest::be16(1));
        client.send(mux::kSync, 1);
        ASSERT_TRUE(untilSync(client, 1));
        allowOnly(c.headroom);
        client.send(c.frame.type, c.frame.id, c.frame.payload);
        client.send(mux::kSync, 2);
        std::vector<std::pair<uint32_t, std::string>> errors;
        auto collect = [&](const tools::MuxFrame& f) {
            if (f.type == mux::kError) errors.emplace_back(f.id, f.text());
        };
        EXPECT_TRUE(untilSync(client, 2, collect));
        EXPECT_EQ(errors, (std::vector<std::pair<uint32_t, std::string>>{{c.errorId, c.error}}));
        // With memory enough, the same frame goes through.
        allowOnly(0);
        errors.clear();
        client.send(c.frame.type, c.frame.id + 1, c.frame.payload);
        client.send(mux::kSync, 3);
        EXPECT_TRUE(untilSync(client, 3, collect));
        EXPECT_TRUE(errors.empty()) << errors.front().second;
    }
    EXPECT_EQ(core->finish(), 0);
}

}  // namespace
