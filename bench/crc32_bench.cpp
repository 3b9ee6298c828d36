// CRC-32/MPEG-2 over section-sized inputs: the byte-wise one-table loop that
// both programs ran before (the reference, kept here only for comparison),
// slicing-by-8, and the carry-less folding where the CPU has it. The rounds
// alternate between the routines, so load from elsewhere on the machine hits
// all of them alike; each figure is the median of the rounds, in MB/s of
// thread CPU time.
//
//   crc32_bench [--rounds N] [--ms MILLISECONDS]
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ts/crc32_paths.h"

namespace {

uint32_t crcBytewise(const uint8_t* data, size_t len, uint32_t crc) {
    static const std::array<uint32_t, 256> t = [] {
        std::array<uint32_t, 256> r{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            r[i] = c;
        }
        return r;
    }();
    for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Routine {
    const char* name;
    ts::crc32paths::Crc crc;
};

// A workload: consecutive sections of the given lengths laid out in one
// buffer that stays in the caches, as a demultiplexer's sections do.
struct Workload {
    std::string name;
    std::vector<size_t> lengths;
};

volatile uint32_t sink;

// MB/s of one routine over the workload for about `ms` milliseconds.
double measure(const Routine& r, const Workload& w, const std::vector<uint8_t>& buf, double ms) {
    size_t bytes = 0;
    uint32_t acc = 0;
    const double t0 = threadSeconds();
    double t = t0;
    while (t - t0 < ms / 1e3) {
        for (int rep = 0; rep < 16; ++rep) {
            size_t at = 0;
            for (size_t len : w.lengths) {
                acc ^= r.crc(buf.data() + at, len, 0xFFFFFFFFu);
                at += len;
            }
            bytes += at;
        }
        t = threadSeconds();
    }
    sink = acc;
    return double(bytes) / (t - t0) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    double ms = 150;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--ms")) ms = std::atof(argv[i + 1]);
    }

    std::vector<Routine> routines = {{"byte-wise (before)", &crcBytewise},
                                     {"slicing-by-8", &ts::crc32paths::slicing8}};
    if (auto fast = ts::crc32paths::carryless()) routines.push_back({"clmul", fast});

    std::mt19937 rng(4096);
    std::vector<Workload> workloads;
    for (size_t len : {100, 188, 512, 1024, 4096})
        workloads.push_back({std::to_string(len) + " B", std::vector<size_t>(size_t(65536) / len, len)});
    Workload mix{"mix 100-4096 B", {}};
    for (size_t total = 0; total < 65536;) {
        mix.lengths.push_back(100 + rng() % 3997);
        total += mix.lengths.back();
    }
    workloads.push_back(mix);
    size_t most = 0;
    for (const auto& w : workloads) {
        size_t n = 0;
        for (size_t len : w.lengths) n += len;
        most = std::max(most, n);
    }
    std::vector<uint8_t> buf(most);
    for (auto& b : buf) b = uint8_t(rng());

    std::printf("crc32Mpeg2 uses: %s; median of %d alternating rounds of %.0f ms, MB/s of CPU time\n",
                ts::crc32paths::chosenName(), rounds, ms);
    std::printf("%-16s", "sections");
    for (const auto& r : routines) std::printf(" %20s", r.name);
    std::printf("   ratio to byte-wise\n");
    for (const auto& w : workloads) {
        std::vector<std::vector<double>> rates(routines.size());
        for (int round = 0; round < rounds; ++round)
            for (size_t i = 0; i < routines.size(); ++i) rates[i].push_back(measure(routines[i], w, buf, ms));
        std::vector<double> med;
        for (auto& r : rates) med.push_back(median(r));
        std::printf("%-16s", w.name.c_str());
        for (double m : med) std::printf(" %20.0f", m);
        std::printf("  ");
        for (size_t i = 1; i < med.size(); ++i) std::printf(" %6.1fx", med[i] / med[0]);
        std::printf("\n");
    }
}
