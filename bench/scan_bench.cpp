// The scan verbs and parentalRuling at the sizes that matter, through the
// dispatcher as a request line, beside the JSON parse of the same line (the
// part of the work that every verb pays).
//
// - parentalRuling at its limits: 20000 channels, 16 profiles with 5000
//   allowed channels each.
// - scanCollect of a large cable scan: 100 multiplexes of 30 services with
//   their streams, network and bouquet channel numbers.
// - scanPlan of the longest plan (cable, six variants per frequency).
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "gating/verbs.h"
#include "json/value.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace {

// Appends pieces in order (GCC 12 at -O3 misreads chains of operator+ that
// start with a literal as overlapping copies).
void add(std::string& out, std::initializer_list<std::string_view> pieces) {
    for (std::string_view p : pieces) out += p;
}

std::string rulingRequest() {
    std::string channels, allowed;
    for (int i = 0; i < 20000; ++i) {
        std::string key = "channel-" + std::to_string(i);
        add(channels, {i ? "," : "", R"({"key":")", key, R"(","family":"terrestrial","number":")",
                       std::to_string(i % 1000), "\"}"});
        if (i < 5000) add(allowed, {i ? "," : "", "\"", key, "\""});
    }
    std::string profiles;
    for (int p = 0; p < 16; ++p)
        add(profiles, {p ? "," : "", R"({"id":"viewer-)", std::to_string(p), R"(","ageThreshold":)",
                       std::to_string(4 + p % 15), R"(,"allowedChannels":[)", allowed, "]}"});
    std::string line;
    add(line, {R"({"method":"parentalRuling","params":{"threshold":12,"channels":[)", channels, R"(],"profiles":[)",
               profiles, "]}}"});
    return line;
}

std::string collectRequest() {
    std::string found;
    for (int m = 0; m < 100; ++m) {
        const std::string onidTsid = R"("onid":1,"tsid":)" + std::to_string(m + 1);
        const std::string freq = std::to_string(114000 + 8000 * m);
        std::string services, lcns, bouquet;
        for (int s = 0; s < 30; ++s) {
            const std::string sid = std::to_string(m * 100 + s + 1);
            add(services, {s ? "," : "", R"({"sid":)", sid, R"(,"name":"Service )", sid,
                           R"(","provider":"Cable","type":25,"typeName":"tv-hd-h264","lcn":-1,)"
                           R"("scrambled":true,"pmtPid":256,"pcrPid":257,"eit":true,"streams":[)"
                           R"({"pid":257,"type":27,"codec":"h264","kind":"video"},)"
                           R"({"pid":258,"type":15,"codec":"aac","kind":"audio","lang":"deu"},)"
                           R"({"pid":259,"type":6,"codec":"ac3","kind":"audio","lang":"eng"}],"apps":[]})"});
            add(lcns, {s ? "," : "", "{", onidTsid, R"(,"sid":)", sid, R"(,"lcn":)", sid, R"(,"visible":true})"});
            add(bouquet, {s ? "," : "", "{", onidTsid, R"(,"sid":)", sid, R"(,"lcn":1)", sid, R"(,"region":3})"});
        }
        add(found, {m ? "," : "", R"({"si":{"packets":1000,"complete":true,"mux":{)", onidTsid,
                    R"(,"networkId":40,"networkName":"Cable","atsc":false,"services":[)", services,
                    R"(],"transports":[{)", onidTsid, R"(,"system":"dvbc","freqKHz":)", freq,
                    R"(,"symbolRateKsps":6900,"modulation":"qam256"}],)"
                    R"("bouquets":[{"bouquetId":5,"name":"B","complete":true,"transports":[],"lcns":[)", bouquet,
                    R"(]}]},"lcns":[)", lcns, R"(]},"tuning":{"system":"dvbc","freqKHz":)", freq,
                    R"(,"symbolRateKsps":6900,"modulation":"qam256"}})"});
    }
    std::string line;
    add(line, {R"({"method":"scanCollect","params":{"found":[)", found, R"(],"bouquet":{"bouquetId":5,"region":3}}})"});
    return line;
}

const std::string& request(int which) {
    static const std::string requests[] = {
        rulingRequest(), collectRequest(), R"({"method":"scanPlan","params":{"kind":"cable","country":"GB"}})"};
    return requests[which];
}

void BM_Verb(benchmark::State& state) {
    const std::string& line = request(static_cast<int>(state.range(0)));
    rpc::Dispatcher d;
    core::registerScanVerbs(d);
    gating::registerGatingVerbs(d);
    size_t replyBytes = 0;
    for (auto _ : state) {
        std::string reply = d.handle(line);
        replyBytes = reply.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["request_MB"] = double(line.size()) / 1e6;
    state.counters["reply_MB"] = double(replyBytes) / 1e6;
}

// The reference: parsing the same request line.
void BM_ParseOnly(benchmark::State& state) {
    const std::string& line = request(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(line));
}

BENCHMARK(BM_Verb)->ArgName("ruling0_collect1_plan2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->ArgName("ruling0_collect1_plan2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
