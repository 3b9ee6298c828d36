// Peak memory of a real `korvane-core serve` while one data frame of 16 MiB
// (the largest a frame may be) feeds N splits of one programme of a
// synthetic multiplex: what one frame produces, times N, must not be held
// at once. A fresh process for every N; the peak is its VmHWM.
//
//   mux_memory [--core PATH] [N ...]      (default N: 1 20 60 300)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mux_core.h"
#include "ts_synthetic.h"

namespace {

constexpr size_t kFrame = 16u << 20;

// Peak resident memory of a process in MiB, from /proc; -1 when unknown.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    std::string core = tools::selfDirectory(argv[0]) + "/korvane-core";
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--core") && i + 1 < argc)
            core = argv[++i];
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) counts = {1, 20, 60, 300};
    tsbench::SyntheticMux mux = tsbench::makeSyntheticMux(8, kFrame);
    mux.bytes.resize(kFrame);
    uint16_t sid = mux.programmes[0].number;
    std::printf("one data frame of 16 MiB, an 8-programme multiplex; N splits of programme %u\n", sid);
    std::printf("%6s %12s %12s %s\n", "splits", "output MB", "peak MiB", "");
    for (int n : counts) {
        tsbench::Core c(core);
        tools::MuxClient s = c.openSession();
        for (int id = 1; id <= n; ++id) s.send(mux::kAddSplit, uint32_t(id), mux::splitPayload(sid));
        std::thread writer([&] {
            s.send(mux::kData, 0, mux.bytes);
            s.send(mux::kSync, 1);
        });
        uint64_t out = 0;
        bool answered = false;
        while (auto f = s.read(60000)) {
            if (f->type == mux::kSyncReply) {
                answered = true;
                break;
            }
            out += f->payload.size();
        }
        writer.join();
        double peak = peakMiB(c.process.pid());
        std::printf("%6d %12.1f %12.1f %s\n", n, double(out) / 1e6, peak, answered ? "" : "(the session ended)");
        c.process.closeStdin();
        auto status = c.process.wait(30000);
        if (!status || *status != 0) std::printf("%6s korvane-core ended with status %d\n", "", status.value_or(-1));
    }
    return 0;
}
