// SHA-256 and HMAC-SHA-256 throughput on the compression the process chose
// (KV_PORTABLE_ONLY=1 forces the portable one). bench/run_core.sh compares
// the 16 KiB figure with `openssl speed -evp sha256` in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "rpc/hmac.h"
#include "rpc/sha256.h"
#include "rpc/sha256_paths.h"

namespace {

void BM_Sha256(benchmark::State& state) {
    std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(rpc::sha256(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1024)->Arg(16384);

void BM_HmacPrepared(benchmark::State& state) {
    rpc::HmacKey key(std::string(32, 'k'));
    std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(key.tag("req:", data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacPrepared)->Arg(64)->Arg(1024)->Arg(16384);

void BM_HmacOneShot(benchmark::State& state) {
    std::string key(32, 'k');
    std::string data(size_t(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(rpc::hmacSha256(key, data));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacOneShot)->Arg(64)->Arg(16384);

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("sha256", rpc::sha256paths::chosenName());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
