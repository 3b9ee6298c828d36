/*
 * Checks the teletext byte decoders against words from the stream builder. Each Hamming word is
 * damaged in every one-bit way, which must be corrected, and every two-bit way, which must give
 * -1. Parity and bit reversal are checked on fixed values.
 */
#include <gtest/gtest.h>

#include "teletext_fixture.h"

namespace {

TEST(Hamming84, CorrectsOneBitAndRefusesTwo) {
    for (uint8_t nibble = 0; nibble < 16; ++nibble) {
        uint8_t word = tsbuild::ttx::hamming84(nibble);
        EXPECT_EQ(teletext::hamming84(word), nibble);
        for (int a = 0; a < 8; ++a) {
            // << binds tighter than ^, so this flips bit a alone.
            EXPECT_EQ(teletext::hamming84(uint8_t(word ^ 1 << a)), nibble) << int(nibble) << " bit " << a;
            for (int b = a + 1; b < 8; ++b)
                EXPECT_EQ(teletext::hamming84(uint8_t(word ^ 1 << a ^ 1 << b)), -1) << int(nibble) << " bits " << a << b;
        }
    }
}

TEST(Hamming2418, CorrectsOneBitAndRefusesTwo) {
    for (uint32_t data : {0u, 1u, 0x3FFFFu, 0x2AAAAu, 0x15555u, 0x0F0F0u, 0x12345u}) {
        tsbuild::Bytes w = tsbuild::ttx::hamming2418(data);
        // The first byte holds the lowest eight bits, the order in which decode takes the word
        // apart again.
        uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16;
        auto decode = [](uint32_t v) { return teletext::hamming2418(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)); };
        EXPECT_EQ(decode(word), int32_t(data));
        for (int a = 0; a < 24; ++a) {
            EXPECT_EQ(decode(word ^ 1u << a), int32_t(data)) << std::hex << data << " bit " << a;
            for (int b = a + 1; b < 24; ++b) EXPECT_EQ(decode(word ^ 1u << a ^ 1u << b), -1) << data << " bits " << a << "," << b;
        }
    }
}

TEST(Parity, OddBytesGiveTheirLowSevenBits) {
    // A byte is good when its number of one bits is odd: 'A' is 0x41 with two, so it needs the top
    // bit; 'C' is 0x43 with three, and setting the top bit spoils it.
    struct Case {
        uint8_t byte;
        int value;
    } cases[] = {{0x80 | 'A', 'A'}, {'C' | 0x80, -1}, {'C', 'C'}, {0x00, -1}, {0x80, 0x00}, {0x7F, 0x7F}, {0xFF, -1}};
    for (auto c : cases) EXPECT_EQ(teletext::parity7(c.byte), c.value) << int(c.byte);
    EXPECT_EQ(teletext::reverseBits(0x01), 0x80);
    // 0x27 is 00100111, which reads 11100100 backwards.
    EXPECT_EQ(teletext::reverseBits(0x27), 0xE4);
}

}  // namespace
