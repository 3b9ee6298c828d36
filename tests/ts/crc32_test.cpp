// CRC-32/MPEG-2: every path against a bit-by-bit reference on random lengths,
// alignments and starting registers, and the choice between the paths. ctest
// runs this binary a second time with KV_PORTABLE_ONLY=1 ("portable.*").
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ts/crc32.h"
#include "ts/crc32_paths.h"

namespace {

namespace paths = ts::crc32paths;

// The definition itself, one bit at a time, sharing nothing with the tables.
uint32_t crcBitwise(const uint8_t* p, size_t len, uint32_t crc) {
    for (size_t i = 0; i < len; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

bool portableForced() {
    const char* v = std::getenv("KV_PORTABLE_ONLY");
    return v && *v && std::strcmp(v, "0") != 0;
}

struct Path {
    const char* name;
    paths::Crc crc;
};

// Every path this machine can run, and the public entry point.
std::vector<Path> runnablePaths() {
    std::vector<Path> r = {{"slicing-by-8", &paths::slicing8}, {"crc32Mpeg2", &ts::crc32Mpeg2}};
    if (auto fast = paths::carryless()) r.push_back({"clmul", fast});
    return r;
}

TEST(Crc32Paths, ChoiceFollowsTheSwitchAndTheCpu) {
    if (portableForced() || !paths::carryless()) {
        EXPECT_EQ(paths::chosen(), &paths::slicing8);
        EXPECT_STREQ(paths::chosenName(), "slicing-by-8");
    } else {
        EXPECT_EQ(paths::chosen(), paths::carryless());
        EXPECT_STREQ(paths::chosenName(), "clmul");
    }
}

TEST(Crc32Paths, KnownRegisters) {
    const std::string check = "123456789";
    // A PAT (one programme, 0x0001 -> PID 0x1000) with its CRC: the register ends at 0.
    const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
    for (const auto& path : runnablePaths()) {
        EXPECT_EQ(path.crc(reinterpret_cast<const uint8_t*>(check.data()), check.size(), 0xFFFFFFFFu),
                  0x0376E6E7u)
            << path.name;
        EXPECT_EQ(path.crc(nullptr, 0, 0xFFFFFFFFu), 0xFFFFFFFFu) << path.name;
        EXPECT_EQ(path.crc(pat, sizeof pat, 0xFFFFFFFFu), 0u) << path.name;
    }
}

// Every length up to 300 bytes (each tail and block boundary of the folding
// and of the slicing), then section-sized and larger lengths, at random
// alignments within 16 bytes and from random starting registers.
TEST(Crc32Paths, EveryPathMatchesTheBitwiseDefinition) {
    std::mt19937 rng(188);
    std::vector<uint8_t> buf(9000);
    for (auto& b : buf) b = uint8_t(rng());
    for (const auto& path : runnablePaths()) {
        for (size_t round = 0; round < 700; ++round) {
            const size_t len = round < 300 ? round : rng() % 8000;
            const size_t offset = rng() % 16;
            const uint32_t start = round % 3 == 0 ? 0xFFFFFFFFu : uint32_t(rng());
            const uint8_t* p = buf.data() + offset;
            ASSERT_EQ(path.crc(p, len, start), crcBitwise(p, len, start))
                << path.name << ": " << len << " bytes at offset " << offset << " from 0x" << std::hex
                << start;
        }
    }
}

}  // namespace
