// clientIdentify against 8 registered sets of 2,000 rules each, with the
// patterns that rule files for a home television server really hold (model
// codes, build tags, firmware strings, friendly-name prefixes, alternations
// of model names), for a 300-byte user agent that matches none of them:
// every rule is tried, then every built-in one. The reference is the same
// rules searched with std::regex, what matching would cost without our
// engine (a few iterations only: it is slow).
//
// browserProfile: classification of a user agent per call, directly and as
// a request.
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "client_rules.h"
#include "devices/browser.h"
#include "json/value.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace {

using devbench::kAgent;
using devbench::kRulesPerSet;
using devbench::kSets;
using devbench::registration;
using devbench::Rules;

struct Registered {
    Registered() {
        core::registerDeviceVerbs(d);
        std::string reply = d.handle(registration());
        if (reply.find("\"rules\":16000,\"warnings\":[]") == std::string::npos) throw std::runtime_error(reply.substr(0, 300));
    }
    rpc::Dispatcher d;
};

Registered& registered() {
    static Registered r;
    return r;
}

void BM_ClientIdentify(benchmark::State& state) {
    rpc::Dispatcher& d = registered().d;
    const std::string line = "{\"method\":\"clientIdentify\",\"params\":{\"device\":{\"ua\":\"" + kAgent +
                             "\",\"friendlyName\":\"Living room\"},\"rules\":\"bench\"}}";
    if (d.handle(line) != "{\"id\":0,\"ok\":true,\"result\":{\"client\":null}}") state.SkipWithError("matched");
    for (auto _ : state) benchmark::DoNotOptimize(d.handle(line));
}
BENCHMARK(BM_ClientIdentify)->Unit(benchmark::kMillisecond);

// The reference: the same 16,000 rules searched with std::regex.
void BM_StdRegexReference(benchmark::State& state) {
    Rules rules(7);
    std::vector<std::regex> patterns;
    for (int s = 0; s < kSets; ++s)
        for (int n = 0; n < kRulesPerSet; ++n) {
            json::Value rule = json::parse(rules.rule(s, n));
            patterns.emplace_back(rule.get("ua").string.str(), std::regex::ECMAScript | std::regex::icase);
        }
    for (auto _ : state) {
        int found = 0;
        for (const auto& p : patterns) found += std::regex_search(kAgent, p);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_StdRegexReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClientRules(benchmark::State& state) {
    rpc::Dispatcher d;
    core::registerDeviceVerbs(d);
    const std::string line = registration();
    for (auto _ : state) benchmark::DoNotOptimize(d.handle(line));
}
BENCHMARK(BM_ClientRules)->Unit(benchmark::kMillisecond)->Iterations(3);

const char* const kBrowsers[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.5) AppleWebKit/537.36 (KHTML, like Gecko) 85.0.4183.93/6.5 TV Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15",
};

void BM_ClassifyUserAgent(benchmark::State& state) {
    const std::string ua = kBrowsers[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(devices::identifyBrowser(ua));
}
BENCHMARK(BM_ClassifyUserAgent)->DenseRange(0, 3);

void BM_BrowserProfileRequest(benchmark::State& state) {
    rpc::Dispatcher d;
    core::registerDeviceVerbs(d);
    const std::string line = std::string("{\"method\":\"browserProfile\",\"params\":{\"ua\":\"") + kBrowsers[0] + "\"}}";
    for (auto _ : state) benchmark::DoNotOptimize(d.handle(line));
}
BENCHMARK(BM_BrowserProfileRequest);

}  // namespace

BENCHMARK_MAIN();
