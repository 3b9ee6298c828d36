// CRC-32/MPEG-2 by folding with carry-less multiplication (PCLMULQDQ), after
// Intel's "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction" (2009), in its non-reflected form. Only these functions are
// compiled for those instructions; the CPU is asked at run time.
//
// The register after a message M (its first byte the highest coefficient)
// is M * x^32 mod P, with the initial register added onto M's first 32 bits.
// Each 16-byte block is held byte-reversed, so bit 127 is the first bit of
// the block; multiplying by x^128 (moving past one block) is replaced by
// multiplying both 64-bit halves by x^(128+64) mod P and x^128 mod P, which
// keeps every partial result within 128 bits.
#include "ts/crc32_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define KV_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace ts::crc32paths {
namespace {

constexpr uint64_t kPoly = 0x104C11DB7;

// x^n mod P.
constexpr uint64_t xPowModP(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ uint32_t(kPoly) : r << 1;
    return r;
}

// floor(x^64 / P), the Barrett constant (33 bits).
constexpr uint64_t barrettMu() {
    uint64_t q = uint64_t(1) << 32;
    uint64_t rest = uint64_t(uint32_t(kPoly)) << 32;  // x^64 minus P * x^32
    for (int bit = 63; bit >= 32; --bit)
        if (rest >> bit & 1) {
            q |= uint64_t(1) << (bit - 32);
            rest ^= kPoly << (bit - 32);
        }
    return q;
}

bool cpuHasClmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & (1u << 1)) && (c & (1u << 9));  // PCLMULQDQ and SSSE3
}

KV_CLMUL_TARGET inline __m128i loadBlock(const uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d + next, reduced to 128 bits; k holds x^d mod P low and
// x^(d+64) mod P high.
KV_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)),
                         next);
}

// x * x^32 mod P: the register after the message that x stands for.
KV_CLMUL_TARGET inline uint32_t reduce(__m128i x) {
    const __m128i k = _mm_set_epi64x(int64_t(xPowModP(64)), int64_t(xPowModP(96)));
    // x * x^32 = hi * x^96 + lo * x^32, under 96 bits once x^96 is reduced.
    __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_slli_si128(_mm_move_epi64(x), 4));
    // Bits 64..95 times x^64 mod P: under 64 bits.
    __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x11), _mm_move_epi64(r));
    // Barrett: quotient = ((v >> 32) * mu) >> 32; remainder = v - quotient * P.
    const __m128i b = _mm_set_epi64x(int64_t(kPoly), int64_t(barrettMu()));
    __m128i q = _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(v, 32), b, 0x00), 32);
    return uint32_t(_mm_cvtsi128_si32(_mm_xor_si128(v, _mm_clmulepi64_si128(q, b, 0x10))));
}

KV_CLMUL_TARGET uint32_t crcClmul(const uint8_t* p, size_t len, uint32_t crc) {
    // Below four blocks the table is as quick as setting up the folding.
    if (len < 64) return slicing8(p, len, crc);
    __m128i x0 = _mm_xor_si128(loadBlock(p), _mm_set_epi32(int(crc), 0, 0, 0));
    __m128i x1 = loadBlock(p + 16), x2 = loadBlock(p + 32), x3 = loadBlock(p + 48);
    p += 64;
    len -= 64;
    // Four independent chains hide the multiplier's latency.
    const __m128i by512 = _mm_set_epi64x(int64_t(xPowModP(576)), int64_t(xPowModP(512)));
    for (; len >= 64; len -= 64, p += 64) {
        x0 = fold(x0, by512, loadBlock(p));
        x1 = fold(x1, by512, loadBlock(p + 16));
        x2 = fold(x2, by512, loadBlock(p + 32));
        x3 = fold(x3, by512, loadBlock(p + 48));
    }
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowModP(192)), int64_t(xPowModP(128)));
    __m128i x = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
    for (; len >= 16; len -= 16, p += 16) x = fold(x, by128, loadBlock(p));
    return slicing8(p, len, reduce(x));
}

}  // namespace

Crc carryless() { return cpuHasClmul() ? &crcClmul : nullptr; }

}  // namespace ts::crc32paths

#else

namespace ts::crc32paths {

Crc carryless() { return nullptr; }

}  // namespace ts::crc32paths

#endif
