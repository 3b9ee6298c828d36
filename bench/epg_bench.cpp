// The guide at a realistic size: 300 channels of 300 events with titles and
// descriptions of the usual length, kept in a file on this machine's disk
// ($KV_BENCH_DIR, default the temporary directory). Times the verbs as the
// client calls them: epgIngest of one channel's day (which rewrites and
// syncs the whole file), epgRange over three hours, and epgOpen, both in a
// warm process and as the first request of a fresh korvane-core (whose
// memory is all new, as when the application starts). The fresh process is
// the figure that counts: a warm re-open mostly measures how much freed
// memory the allocator kept from the previous iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "client_session.h"
#include "epg/guide_format.h"
#include "epg/store.h"
#include "json/writer.h"
#include "process.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace {

constexpr int kChannels = 300;
constexpr int kEventsPerChannel = 300;
constexpr int64_t kGuideStart = 1700000000;

const char* const kWords[] = {
    "news",    "weather", "live",   "final",    "world",  "journal", "night",    "morning", "evening",  "story",
    "island",  "kitchen", "garden", "football", "tennis", "report",  "science",  "history", "mystery",  "family",
    "country", "city",    "coast",  "house",    "summer", "winter",  "detective", "doctors", "children", "quiz",
    "Müller",  "café",    "über",   "season",   "return", "secret",  "road",     "music",   "concert",  "drama"};

class Text {
public:
    explicit Text(unsigned seed) : random_(seed) {}

    std::string words(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (i) s += ' ';
            s += kWords[pick(std::size(kWords))];
        }
        if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
        return s;
    }
    // Sentences of 6 to 14 words until at least `length` bytes.
    std::string sentences(size_t length) {
        std::string s;
        while (s.size() < length) {
            if (!s.empty()) s += ' ';
            s += words(6 + static_cast<int>(pick(9))) + ".";
        }
        return s;
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

std::string channelId(int c) { return "dvb-t:8468:1025:" + std::to_string(28000 + c); }

// Programmes of 15 to 120 minutes back to back from the guide's start.
epg::ChannelMap makeGuide() {
    Text text(42);
    epg::ChannelMap guide;
    for (int c = 0; c < kChannels; ++c) {
        std::vector<epg::Event>& events = guide[channelId(c)];
        int64_t t = kGuideStart;
        for (int i = 0; i < kEventsPerChannel; ++i) {
            epg::Event e;
            e.start = t;
            e.stop = t += 60 * (15 + 5 * static_cast<int64_t>(text.pick(22)));
            e.title = text.words(2 + static_cast<int>(text.pick(4)));
            e.desc = text.sentences(150 + text.pick(250));
            e.lang = c % 5 ? "eng" : "deu";
            e.genre = static_cast<int32_t>(text.pick(12) * 16);
            if (text.pick(3) == 0) {
                e.series = "crid://broadcaster.example/" + std::to_string(text.pick(100000));
                e.episode = "crid://broadcaster.example/" + std::to_string(text.pick(1000000));
            }
            if (text.pick(4) == 0) e.rating = static_cast<int32_t>(6 + text.pick(13));
            if (c % 3 == 0) e.src = "sd";
            events.push_back(std::move(e));
        }
    }
    return guide;
}

// The guide file, written once per run.
struct Fixture {
    Fixture() {
        const char* base = std::getenv("KV_BENCH_DIR");
        std::string pattern = (std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
                               "kv-epg-bench-XXXXXX")
                                  .string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
        dir = pattern;
        path = dir + "/guide.json";
        guide = makeGuide();
        std::string text = epg::guideText(guide);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
            throw std::runtime_error("cannot write " + path);
        fileBytes = text.size();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string dir, path;
    epg::ChannelMap guide;
    size_t fileBytes = 0;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string jsonString(const std::string& s) {
    json::Writer w;
    w.string(s);
    return w.take();
}

// A store behind the verbs, as serve sets it up, opened on the guide file.
struct Service {
    Service() : store([] { return kGuideStart; }) {
        core::registerVerbs(dispatcher, store);
        call("{\"method\":\"epgOpen\",\"params\":{\"file\":" + jsonString(fixture().path) + "}}");
    }
    std::string call(const std::string& line) {
        std::string reply = dispatcher.handle(line);
        if (reply.find("\"ok\":true") == std::string::npos) throw std::runtime_error(reply);
        return reply;
    }

    epg::Store store;
    rpc::Dispatcher dispatcher;
};

// Channel 7's second day, delivered again by the broadcast source.
std::string ingestDayLine(size_t& events) {
    const std::string id = channelId(7);
    epg::ChannelMap day;
    for (const epg::Event& e : fixture().guide.at(id))
        if (e.start >= kGuideStart + 86400 && e.start < kGuideStart + 2 * 86400) day[id].push_back(e);
    events = day[id].size();
    json::Writer w;
    epg::writeChannels(w, day);
    return "{\"method\":\"epgIngest\",\"params\":{\"source\":\"eit\",\"now\":" + std::to_string(kGuideStart) +
           ",\"events\":" + w.text() + "}}";
}

// The usual case: the store has saved before, so only the ingested channel
// is written out anew (the file is still rewritten and synced whole).
void BM_EpgIngestDay(benchmark::State& state) {
    Service service;
    size_t events = 0;
    const std::string line = ingestDayLine(events);
    service.call(line);
    for (auto _ : state) benchmark::DoNotOptimize(service.call(line));
    if (!service.store.saved()) state.SkipWithError("save failed");
    state.counters["events"] = static_cast<double>(events);
    state.counters["fileMB"] = static_cast<double>(std::filesystem::file_size(fixture().path)) / 1e6;
}

// The first ingest after an epgOpen, which writes out every channel.
void BM_EpgIngestDayFirstAfterOpen(benchmark::State& state) {
    Service service;
    size_t events = 0;
    const std::string line = ingestDayLine(events);
    const std::string open = "{\"method\":\"epgOpen\",\"params\":{\"file\":" + jsonString(fixture().path) + "}}";
    for (auto _ : state) {
        state.PauseTiming();
        service.call(open);
        state.ResumeTiming();
        benchmark::DoNotOptimize(service.call(line));
    }
    if (!service.store.saved()) state.SkipWithError("save failed");
}

void BM_EpgRange3h(benchmark::State& state) {
    Service service;
    const int64_t from = kGuideStart + 36 * 3600;
    const std::string line = "{\"method\":\"epgRange\",\"params\":{\"from\":" + std::to_string(from) +
                             ",\"to\":" + std::to_string(from + 3 * 3600) + "}}";
    size_t bytes = 0;
    for (auto _ : state) {
        std::string reply = service.call(line);
        bytes = reply.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["replyKB"] = static_cast<double>(bytes) / 1e3;
}

void BM_EpgOpen(benchmark::State& state) {
    Service service;
    const std::string line = "{\"method\":\"epgOpen\",\"params\":{\"file\":" + jsonString(fixture().path) + "}}";
    for (auto _ : state) benchmark::DoNotOptimize(service.call(line));
    state.counters["events"] = static_cast<double>(service.store.status().events);
}

std::string& corePath() {
    static std::string path;
    return path;
}

void BM_EpgOpenFreshProcess(benchmark::State& state) {
    tools::ignoreSigpipe();
    const std::string params = "{\"file\":" + jsonString(fixture().path) + "}";
    for (auto _ : state) {
        tools::Process core = tools::Process::spawn({corePath(), "serve"});
        tools::ClientSession session;
        core.write(session.helloLine() + "\n");
        auto hello = core.readLine(10000);
        if (!hello || !session.open(*hello).ok) {
            state.SkipWithError("no korvane-core next to the benchmark");
            return;
        }
        auto start = std::chrono::steady_clock::now();
        core.write(session.requestLine("epgOpen", params) + "\n");
        auto reply = core.readLine(60000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!reply || !session.open(*reply).ok) {
            state.SkipWithError("epgOpen failed");
            return;
        }
        core.closeStdin();
        core.wait(60000);
    }
}

BENCHMARK(BM_EpgIngestDay)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EpgIngestDayFirstAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EpgRange3h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpgOpen)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EpgOpenFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    corePath() = tools::selfDirectory(argv[0]) + "/korvane-core";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("guide file: %zu bytes (%d channels x %d events) in %s\n", fixture().fileBytes, kChannels,
                kEventsPerChannel, fixture().dir.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
