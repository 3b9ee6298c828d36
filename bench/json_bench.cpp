// JSON parse and write throughput on a guide-shaped document of several MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "guide_doc.h"
#include "json/value.h"
#include "json/writer.h"
#include "json_reference.h"

#ifdef KV_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif

namespace {

const std::string& doc() {
    static const std::string d = bench::guideDocument(300, 40);
    return d;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = doc();
    for (auto _ : state) {
        json::Value v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["doc_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The parser that json::parse replaced (standard containers per value).
void BM_ParseReference(benchmark::State& state) {
    const std::string& text = doc();
    for (auto _ : state) {
        jsonref::Value v = jsonref::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseReference)->Unit(benchmark::kMillisecond);

#ifdef KV_HAVE_RAPIDJSON
// The yardstick: RapidJSON's DOM parse with its default settings (pool
// allocator, copied strings, no SIMD), on the same text.
void BM_RapidJsonParse(benchmark::State& state) {
    const std::string& text = doc();
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("rapidjson failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RapidJsonParse)->Unit(benchmark::kMillisecond);
#endif

void BM_WriteValue(benchmark::State& state) {
    json::Value v = json::parse(doc());
    size_t bytes = 0;
    for (auto _ : state) {
        json::Writer w;
        w.value(v);
        bytes = w.text().size();
        benchmark::DoNotOptimize(w.text().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMillisecond);

void BM_WriteStreaming(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string s = bench::guideDocument(300, 40);
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_WriteStreaming)->Unit(benchmark::kMillisecond);

// Every parser parses the document once before any is timed. glibc adapts
// its heap to the first large blocks it sees (from then on it keeps freed
// memory instead of handing it back and faulting it in again), so without
// this the first benchmark would pay for that and the others would not.
// KV_JSON_COLD=1 leaves it out, to see a parser alone in a fresh process.
void warmUp() {
    if (const char* cold = std::getenv("KV_JSON_COLD"); cold && std::string_view(cold) == "1") return;
    const std::string& text = doc();
    benchmark::DoNotOptimize(json::parse(text));
    benchmark::DoNotOptimize(jsonref::parse(text));
#ifdef KV_HAVE_RAPIDJSON
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    warmUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
