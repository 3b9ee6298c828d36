// The receive ring of the userspace stack's connections, against a plain
// string as the model: bytes come out in order across wrap-around and
// growth, the limit holds, and memory never exceeds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_ring.h"

namespace {

using meshnode::ByteRing;

struct Step {
    size_t append;
    size_t take;
};

TEST(ByteRing, KeepsOrderAcrossWrapAroundAndGrowth) {
    const std::vector<std::vector<Step>> cases = {
        {{10, 3}, {4000, 4000}, {100, 200}},                // growth while the head is not at 0
        {{3000, 2500}, {3000, 0}, {0, 4000}, {2000, 100}},  // the free space wraps, then grows
        {{4096, 4096}, {4096, 1}, {4096, 8190}},            // exactly full, then drained
        {{1, 1}, {1, 1}, {1, 0}, {0, 1}, {0, 5}},           // empty takes
        {{20000, 19999}, {5000, 4000}, {12000, 14000}},     // several doublings
    };
    uint8_t next = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        ByteRing ring(1 << 20);
        std::string model, got;
        for (const Step& s : cases[c]) {
            std::vector<uint8_t> in(s.append);
            for (uint8_t& b : in) b = next++;
            ASSERT_EQ(ring.append(in.data(), in.size()), in.size()) << "case " << c;
            model.append(in.begin(), in.end());
            std::vector<uint8_t> out(s.take);
            size_t n = ring.take(out.data(), out.size());
            EXPECT_EQ(n, std::min(s.take, model.size() - got.size())) << "case " << c;
            got.append(out.begin(), out.begin() + long(n));
            EXPECT_EQ(ring.size(), model.size() - got.size()) << "case " << c;
        }
        EXPECT_TRUE(model.compare(0, got.size(), got) == 0) << "case " << c << ": bytes out of order";
    }
}

TEST(ByteRing, NeverHoldsMoreThanItsLimit) {
    ByteRing ring(10000);
    std::vector<uint8_t> chunk(3000, 7), out(4000);
    size_t in = 0;
    for (int i = 0; i < 4; ++i) in += ring.append(chunk.data(), chunk.size());
    EXPECT_EQ(in, 10000u);
    EXPECT_EQ(ring.size(), 10000u);
    EXPECT_LE(ring.capacity(), 10000u);
    EXPECT_EQ(ring.take(out.data(), out.size()), 4000u);
    EXPECT_EQ(ring.append(chunk.data(), chunk.size()), 3000u);
    EXPECT_EQ(ring.append(chunk.data(), chunk.size()), 1000u);
    EXPECT_LE(ring.capacity(), 10000u);
}

}  // namespace
