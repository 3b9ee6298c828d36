#include "teletext/hamming.h"

#include <array>
#include <bit>

namespace teletext {
namespace {

// Protection bits P1-P4 around data bits D1-D4, transmission order from
// the least significant bit: P1 D1 P2 D2 P3 D3 P4 D4.
uint8_t encode84(int d) {
    int d1 = d & 1, d2 = d >> 1 & 1, d3 = d >> 2 & 1, d4 = d >> 3 & 1;
    int p1 = 1 ^ d1 ^ d3 ^ d4;
    int p2 = 1 ^ d1 ^ d2 ^ d4;
    int p3 = 1 ^ d1 ^ d2 ^ d3;
    int p4 = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ d4;
    return uint8_t(p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | p4 << 6 | d4 << 7);
}

// The code words are at least four bits apart, so every byte within one
// bit of a word decodes to it and every other byte is refused.
const std::array<int8_t, 256>& table84() {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t;
        t.fill(-1);
        for (int d = 0; d < 16; ++d) {
            uint8_t word = encode84(d);
            t[word] = int8_t(d);
            for (int bit = 0; bit < 8; ++bit) t[uint8_t(word ^ (1 << bit))] = int8_t(d);
        }
        return t;
    }();
    return table;
}

}  // namespace

int hamming84(uint8_t byte) { return table84()[byte]; }

int32_t hamming2418(uint8_t b0, uint8_t b1, uint8_t b2) {
    uint32_t word = uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16;
    // Bit i (from 1) is covered by check k when bit k of i is set, so the
    // XOR of the positions of the set bits 1-23 spells all five checks;
    // with odd parity a clean word gives 31.
    uint32_t checks = 0;
    for (uint32_t i = 1; i <= 23; ++i)
        if (word >> (i - 1) & 1) checks ^= i;
    uint32_t syndrome = checks ^ 31;
    bool overallOdd = std::popcount(word) & 1;
    if (syndrome != 0) {
        if (overallOdd || syndrome > 23) return -1;  // two errors, or one past the word
        word ^= 1u << (syndrome - 1);
    }
    // A lone error in P6 (bit 24) leaves the data bits as they are.
    auto bit = [&](int i) { return int32_t(word >> (i - 1) & 1); };
    int32_t data = bit(3);
    for (int i = 5; i <= 7; ++i) data |= bit(i) << (i - 4);
    for (int i = 9; i <= 15; ++i) data |= bit(i) << (i - 5);
    for (int i = 17; i <= 23; ++i) data |= bit(i) << (i - 6);
    return data;
}

int parity7(uint8_t byte) { return std::popcount(byte) & 1 ? byte & 0x7F : -1; }

uint8_t reverseBits(uint8_t byte) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r << 1 | (byte >> i & 1));
    return r;
}

}  // namespace teletext
