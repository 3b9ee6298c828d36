// Writes the seed streams of the korvane-si fuzz target from the test
// multiplexes: si_fuzz_seeds DIR (the committed seeds live in
// fuzz/corpus/si_scanner_fuzz). Each seed starts with the target's two
// choice bytes: bit 0 --eit, bit 1 --nit, then the chunk size / 3 (below 8:
// whole chunks).
#include <cstdio>
#include <string>

#include "streams.h"

namespace {

bool writeSeed(const std::string& path, uint8_t mode, uint8_t chunk, const sitest::Mux& mux) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const uint8_t head[2] = {mode, chunk};
    bool ok = std::fwrite(head, 1, 2, f) == 2 &&
              std::fwrite(mux.bytes().data(), 1, mux.bytes().size(), f) == mux.bytes().size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: si_fuzz_seeds DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    struct Seed {
        const char* name;
        uint8_t mode;
        uint8_t chunk;
        sitest::Mux mux;
    } seeds[] = {
        {"terrestrial-nit-bat-eit", 0x03, 0x00, sitest::dvbtMux()},
        {"terrestrial-chunked", 0x01, 0x17, sitest::dvbtMux()},
        {"atsc-psip", 0x01, 0x00, sitest::atscMux()},
        {"atsc-chunked", 0x00, 0x2B, sitest::atscMux()},
        {"satellite-other-networks", 0x02, 0x00, sitest::satelliteMux()},
    };
    for (const Seed& s : seeds) {
        if (!writeSeed(dir + "/" + s.name, s.mode, s.chunk, s.mux)) return 1;
    }
    return 0;
}
