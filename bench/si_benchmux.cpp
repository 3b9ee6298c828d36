// Writes the synthetic benchmark multiplex: si_benchmux FILE MEGABYTES.
#include <cstdio>
#include <cstdlib>

#include "si_mux.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: si_benchmux FILE MEGABYTES\n");
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t target = size_t(std::atoll(argv[2])) * 1000000;
    sibench::MuxCycles cycles;
    size_t written = 0;
    // Whole cycles are written, so the file ends at the first cycle boundary at or past the
    // target. A cycle is 2660 packets of 188 bytes, 500080 bytes, so MEGABYTES 1 takes two cycles
    // and gives 1000160 bytes.
    while (written < target) {
        tsbuild::Bytes c = cycles.next();
        if (std::fwrite(c.data(), 1, c.size(), f) != c.size()) {
            std::perror(argv[1]);
            return 1;
        }
        written += c.size();
    }
    std::fclose(f);
    std::printf("%zu bytes\n", written);
    return 0;
}
