// The SHA-extension compression against the portable one, and the choice
// between them. The digest and HMAC vectors in primitives_test.cpp run on the
// chosen path; ctest runs this binary a second time with KV_PORTABLE_ONLY=1
// (tests named "portable.*"), so both paths meet every vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "rpc/sha256_paths.h"

namespace {

namespace paths = rpc::sha256paths;

bool portableForced() {
    const char* v = std::getenv("KV_PORTABLE_ONLY");
    return v && *v && std::strcmp(v, "0") != 0;
}

TEST(Sha256Paths, ChoiceFollowsTheSwitchAndTheCpu) {
    if (portableForced() || !paths::shaExtensions()) {
        EXPECT_EQ(paths::chosen(), &paths::portable);
        EXPECT_STREQ(paths::chosenName(), "portable");
    } else {
        EXPECT_EQ(paths::chosen(), paths::shaExtensions());
        EXPECT_STREQ(paths::chosenName(), "sha-ext");
    }
}

// Random chaining words, block counts and misalignments: the two compression
// functions must leave the same eight words.
TEST(Sha256Paths, ShaExtensionsMatchPortable) {
    const auto fast = paths::shaExtensions();
    if (!fast) GTEST_SKIP() << "this CPU or build has no SHA extensions";
    std::mt19937 rng(20240519);
    std::vector<uint8_t> buf(64 * 40 + 16);
    for (auto& b : buf) b = uint8_t(rng());
    for (int round = 0; round < 400; ++round) {
        const size_t count = round < 10 ? size_t(round) : rng() % 41;
        const size_t offset = rng() % 16;
        uint32_t state[8], expected[8];
        for (auto& w : state) w = uint32_t(rng());
        std::memcpy(expected, state, sizeof state);
        paths::portable(expected, buf.data() + offset, count);
        fast(state, buf.data() + offset, count);
        ASSERT_EQ(std::memcmp(state, expected, sizeof state), 0)
            << "round " << round << ": " << count << " blocks at offset " << offset;
        for (size_t i = 0; i < 64; ++i) buf[rng() % buf.size()] = uint8_t(rng());
    }
}

}  // namespace
