// The guide through a real `korvane-core serve`: what one process saved, the
// next one reads back, and a process killed at any moment leaves a complete
// guide file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core_process.h"
#include "epg/guide_format.h"
#include "epg/store.h"
#include "json/value.h"
#include "temp_dir.h"

namespace {

constexpr int64_t kNow = 1700000000;

std::string event(int64_t start, int64_t stop, const std::string& title, const std::string& extra = "") {
    return "{\"start\":" + std::to_string(start) + ",\"stop\":" + std::to_string(stop) + ",\"title\":\"" + title +
           "\"" + extra + "}";
}

std::string ingest(const std::string& events, const std::string& source = "eit") {
    return "{\"source\":\"" + source + "\",\"now\":" + std::to_string(kNow) + ",\"events\":" + events + "}";
}

TEST(GuideProcess, EveryEventIsBackAfterARestart) {
    kvtest::TempDir dir;
    const std::string open = "{\"file\":\"" + dir.file("guide.json") + "\"}";
    const std::string all = "{\"from\":0,\"to\":9e15}";
    std::string before;
    {
        kvtest::CoreClient core;
        EXPECT_EQ(core.ok("epgOpen", open), "{\"channels\":0,\"events\":0,\"loaded\":false}");
        EXPECT_EQ(core.ok("epgIngest",
                          ingest("{\"bbc-one\":[" + event(kNow, kNow + 1800, "News", ",\"genre\":32,\"rating\":12") +
                                 "," + event(kNow + 1800, kNow + 3600, "Weather", ",\"desc\":\"Rain \\u2614\"") +
                                 "],\"zdf\":[" + event(kNow, kNow + 5400, "Film", ",\"lang\":\"deu\"") + "]}")),
                  "{\"added\":3,\"channels\":2,\"events\":3,\"saved\":true}");
        EXPECT_EQ(core.ok("epgIngest",
                          ingest("{\"bbc-one\":[" + event(kNow + 3600, kNow + 7200, "Quiz") + "],\"arte\":[" +
                                     event(kNow, kNow + 600, "Short", ",\"series\":\"s\",\"episode\":\"e\"") + "]}",
                                 "sd")),
                  "{\"added\":2,\"channels\":3,\"events\":5,\"saved\":true}");
        before = core.ok("epgRange", all);
        EXPECT_EQ(core.finish(), 0);
    }
    kvtest::CoreClient core;
    EXPECT_EQ(core.ok("epgOpen", open), "{\"channels\":3,\"events\":5,\"loaded\":true}");
    EXPECT_EQ(core.ok("epgRange", all), before);
    EXPECT_NE(before.find("Rain \xe2\x98\x94"), std::string::npos);
}

// A day of one channel in which every event carries `tag`; each version
// covers the same slots, so a broadcast ingest of it replaces the last one.
std::string versionEvents(const std::string& tag) {
    const std::string desc(220, 'd');
    std::string events = "{\"c\":[";
    for (int i = 0; i < 1000; ++i) {
        if (i) events += ",";
        events += event(kNow + i * 600, kNow + (i + 1) * 600, tag + " " + std::to_string(i),
                        ",\"desc\":\"" + desc + "\",\"genre\":" + std::to_string(i % 16));
    }
    return events + "]}";
}

// The guide file text after ingesting one version.
std::string versionText(const std::string& events) {
    epg::Store store([] { return kNow; });
    store.merge(json::parse(events), kNow, "eit");
    return epg::guideText(store.channels());
}

// Sends every request at once from another thread (the pipe holds only a
// fraction of them, and a kill must not wait for them all).
std::thread feed(kvtest::CoreClient& core, const std::vector<std::string>& requests) {
    std::string lines;
    for (const std::string& params : requests) lines += core.session().requestLine("epgIngest", params) + "\n";
    return std::thread([&core, lines = std::move(lines)] { core.process().write(lines); });
}

// "r<round>v<k>": the tag of the k-th version ingested in a round.
std::string versionTag(int round, int k) {
    std::string tag = "r";
    tag += std::to_string(round);
    tag += 'v';
    tag += std::to_string(k);
    return tag;
}

std::vector<std::string> roundRequests(int round, int count) {
    std::vector<std::string> requests;
    for (int k = 0; k < count; ++k) requests.push_back(ingest(versionEvents(versionTag(round, k))));
    return requests;
}

// The tag of the version a guide file holds ("" when it is no guide).
std::string tagOf(const std::string& text) {
    epg::ChannelMap channels;
    if (!epg::loadGuideText(text, channels) || channels["c"].empty()) return "";
    const std::string& title = channels["c"].front().title;
    return title.substr(0, title.find(' '));
}

TEST(GuideProcess, KilledWhileIngestingLeavesTheOldOrTheNewGuide) {
    constexpr int kRounds = KV_CRASH_ROUNDS;
    constexpr int kIngestsPerRound = 5;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    kvtest::TempDir dir;
    const std::string path = dir.file("guide.json");
    const std::string open = "{\"file\":\"" + path + "\"}";

    // A first guide, and how long a round of ingests takes when nothing
    // stops it: the kills land anywhere in that window, which follows what
    // the rounds find (a kill after the last ingest shrinks it, one before
    // the first widens it).
    std::chrono::steady_clock::duration window;
    {
        kvtest::CoreClient core;
        core.ok("epgOpen", open);
        auto start = std::chrono::steady_clock::now();
        std::thread feeder = feed(core, roundRequests(-1, kIngestsPerRound));
        for (int k = 0; k < kIngestsPerRound; ++k) {
            auto line = core.process().readLine(30000);
            ASSERT_TRUE(line.has_value());
            ASSERT_TRUE(core.session().open(*line).ok) << *line;
        }
        window = std::chrono::steady_clock::now() - start;
        feeder.join();
        ASSERT_EQ(core.finish(), 0);
    }
    std::optional<std::string> onDisk = kvtest::readFile(path);
    ASSERT_EQ(onDisk, versionText(versionEvents(versionTag(-1, kIngestsPerRound - 1))));

    int old = 0, midway = 0, last = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kvtest::CoreClient core;
        ASSERT_EQ(core.ok("epgOpen", open), "{\"channels\":1,\"events\":1000,\"loaded\":true}");
        std::thread feeder = feed(core, roundRequests(round, kIngestsPerRound));
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(window) *
                                    std::uniform_real_distribution<double>(0, 1)(random));
        core.process().kill(SIGKILL);
        feeder.join();
        ASSERT_TRUE(core.process().wait(10000).has_value());

        std::optional<std::string> now = kvtest::readFile(path);
        ASSERT_TRUE(now.has_value()) << "guide file missing";
        if (*now == *onDisk) {
            ++old;
            window = window * 5 / 4;
            continue;
        }
        // Otherwise it must be exactly one of this round's guides.
        std::string tag = tagOf(*now);
        std::string prefix = versionTag(round, 0);
        prefix.pop_back();
        ASSERT_EQ(tag.rfind(prefix, 0), 0u) << "guide file is neither the old nor a new guide (" << now->size()
                                             << " bytes, tag '" << tag << "')";
        ASSERT_EQ(*now, versionText(versionEvents(tag)));
        if (tag == versionTag(round, kIngestsPerRound - 1)) {
            ++last;
            window = window * 3 / 4;
        } else {
            ++midway;
        }
        onDisk = now;
    }
    std::printf("after the kill: old guide %d, a guide from midway %d, the last guide %d times\n", old, midway, last);
}

// A guide file over the size limit, just over it or larger than any memory
// (sparse files, so they take no disk space): not read, not loaded, no
// error, the store left open on it, a line on standard error that names the
// limit, and the file left as it is by the saves that follow.
TEST(GuideProcess, AFileOverTheSizeLimitIsNotLoadedNorReplaced) {
    kvtest::TempDir dir;
    auto makeSparse = [&](const std::string& path, off_t size) {
        int fd = ::creat(path.c_str(), 0600);
        bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
        if (fd >= 0) ::close(fd);
        if (!made) ::unlink(path.c_str());
        return made;
    };
    auto sizeOf = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    };
    const off_t sizes[] = {static_cast<off_t>(epg::kMaxGuideFileBytes) + 1, off_t{1} << 60};
    for (off_t size : sizes) {
        SCOPED_TRACE(size);
        // Not every file system holds a file that large, even a sparse one.
        std::string path = dir.file("huge.json");
        if (!makeSparse(path, size)) {
            path = "/dev/shm/kv-epg-huge-" + std::to_string(::getpid()) + ".json";
            if (!makeSparse(path, size)) {
                std::printf("[ skipped  ] no file system here holds a sparse file of %lld bytes\n",
                            static_cast<long long>(size));
                continue;
            }
        }
        kvtest::CoreClient core;
        EXPECT_EQ(core.ok("epgOpen", "{\"file\":\"" + path + "\"}"), "{\"channels\":0,\"events\":0,\"loaded\":false}");
        EXPECT_EQ(core.ok("epgStatus"), "{\"channels\":0,\"events\":0,\"open\":true}");
        EXPECT_EQ(core.ok("epgIngest", ingest("{\"c\":[" + event(kNow, kNow + 60, "A") + "]}")),
                  "{\"added\":1,\"channels\":1,\"events\":1,\"saved\":false}");
        EXPECT_EQ(core.finish(), 0);
        EXPECT_EQ(core.process().readStderr(10000),
                  "guide file " + path + ": " + std::to_string(size) + " bytes, over the limit of 1073741824 bytes; " +
                      "not loaded, and saves leave it in place\n");
        EXPECT_EQ(sizeOf(path), static_cast<uint64_t>(size));
        EXPECT_FALSE(kvtest::exists(path + ".tmp"));
        ::unlink(path.c_str());
    }
}

// The request loop answers on after an open of a file that only a special
// kind of reading could ever end: its own standard input, whose following
// lines are requests and not guide text, and a FIFO that no one writes.
TEST(GuideProcess, OpenOfAStreamAnswersAtOnceAndLeavesTheRequestsAlone) {
    kvtest::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    kvtest::CoreClient core;
    for (const std::string& path : {std::string("/dev/stdin"), dir.file("fifo")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(core.ok("epgOpen", "{\"file\":\"" + path + "\"}"), "{\"channels\":0,\"events\":0,\"loaded\":false}");
        EXPECT_EQ(core.ok("epgStatus"), "{\"channels\":0,\"events\":0,\"open\":true}");
    }
    EXPECT_EQ(core.finish(), 0);
}

}  // namespace
