// Teletext transmission coding (EN 300 706, 8.1-8.3): odd parity of
// character bytes, Hamming 8/4 of addresses and control bytes, Hamming
// 24/18 of enhancement triplets; and the bit order of EN 300 472 data units.
#pragma once

#include <cstdint>

namespace teletext {

// The 4 data bits, with a single-bit error corrected; -1 for anything worse.
int hamming84(uint8_t byte);

// The 18 data bits of a triplet (first byte holds bits 1-8), with a
// single-bit error corrected; -1 for anything worse.
int32_t hamming2418(uint8_t b0, uint8_t b1, uint8_t b2);

// The low 7 bits of a byte with odd parity; -1 otherwise (zero included).
int parity7(uint8_t byte);

// EN 300 472 sends teletext bytes least significant bit first.
uint8_t reverseBits(uint8_t byte);

}  // namespace teletext
