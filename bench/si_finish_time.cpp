// How soon korvane-si ends after a multiplex has become complete. The
// multiplex is written into its pipe in real time (10 ms slices of cycles of
// 100 ms that repeat every table) and the input stays open, so only the
// completeness rule can end the run. Prints, per trial, the time from the
// moment the first full set of tables had been written to the document.
//   si_finish_time [TRIALS]   (korvane-si is taken from this program's directory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "process.h"
#include "si_mux.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    tools::ignoreSigpipe();
    int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string korvaneSi = tools::selfDirectory(argv[0]) + "/korvane-si";
    constexpr int kSlices = 10;  // per 100 ms cycle
    double worst = 0;
    for (int t = 0; t < trials; ++t) {
        tools::Process p = tools::Process::spawn({korvaneSi, "--seconds", "60"});
        sibench::MuxCycles cycles;
        // Start each trial at another phase of the cycle: the first cycle is
        // cut so that the tables arrive late in it.
        tsbuild::Bytes stream;
        size_t phasePackets = size_t(t) * sibench::kCyclePackets / size_t(trials);
        Clock::time_point start = Clock::now(), tablesDone{}, documentAt{};
        bool done = false;
        std::optional<std::string> line;
        for (int c = 0; !done && c < 100; ++c) {
            tsbuild::Bytes cycle = cycles.next();
            if (c == 0) {
                // Filler first, then the tables: the set completes late in the cycle.
                tsbuild::Bytes shifted(cycle.begin() + long(cycle.size() - phasePackets * tsbuild::kPacket), cycle.end());
                tsbuild::append(shifted, tsbuild::Bytes(cycle.begin(), cycle.end() - long(phasePackets * tsbuild::kPacket)));
                cycle = shifted;
            }
            size_t tablesAt = c == 0 ? phasePackets * tsbuild::kPacket + cycles.tablesEnd() : cycles.tablesEnd();
            size_t slice = cycle.size() / kSlices;
            for (int s = 0; s < kSlices && !done; ++s) {
                size_t from = size_t(s) * slice, to = s == kSlices - 1 ? cycle.size() : from + slice;
                // Until this slice is due, watch for the document.
                auto due = start + std::chrono::milliseconds(c * 100 + (s + 1) * 10);
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                if (left > 0 && p.outputReady(int(left))) {
                    documentAt = Clock::now();
                    done = true;
                    break;
                }
                std::this_thread::sleep_until(due);
                p.write(std::string(cycle.begin() + long(from), cycle.begin() + long(to)));
                if (tablesDone == Clock::time_point{} && c == 0 && to >= tablesAt) tablesDone = Clock::now();
            }
        }
        line = p.readLine(5000);
        Clock::time_point end = done ? documentAt : Clock::now();
        p.wait(5000);
        double ms = std::chrono::duration<double, std::milli>(end - tablesDone).count();
        if (ms > worst) worst = ms;
        std::printf("trial %d: tables complete %.0f ms after start, document %.1f ms later%s\n", t + 1,
                    std::chrono::duration<double, std::milli>(tablesDone - start).count(), ms,
                    line && line->find("\"complete\":true") != std::string::npos ? "" : " (NOT complete)");
    }
    std::printf("worst: %.1f ms after the tables were complete (one table cycle is 100 ms)\n", worst);
    return 0;
}
