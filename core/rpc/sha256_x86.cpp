// SHA-256 compression with the x86 SHA extensions (SHA256RNDS2, SHA256MSG1,
// SHA256MSG2). Only these functions are compiled for those instructions, so
// the rest of the build stays generic x86-64 and the CPU is asked at run time
// whether they may be called.
#include "rpc/sha256_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define KV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace rpc::sha256paths {
namespace {

bool cpuHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}

// Four rounds. The extension keeps the working variables as two vectors,
// ABEF and CDGH; each SHA256RNDS2 does two rounds and leaves the new ABEF,
// while the old ABEF becomes the CDGH of the next two rounds.
KV_SHA_TARGET inline void rounds4(__m128i& abef, __m128i& cdgh, __m128i w, int group) {
    const __m128i wk = _mm_add_epi32(
        w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// W[i..i+3] from W[i-16..i-13], W[i-12..i-9], W[i-8..i-5] and W[i-4..i-1].
KV_SHA_TARGET inline __m128i nextWords(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
    __m128i t = _mm_sha256msg1_epu32(w16, w12);
    t = _mm_add_epi32(t, _mm_alignr_epi8(w4, w8, 4));  // + W[i-7..i-4]
    return _mm_sha256msg2_epu32(t, w4);
}

KV_SHA_TARGET void compressShaExt(uint32_t state[8], const uint8_t* p, size_t count) {
    const __m128i bigEndianWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The instructions keep the chaining words as ABEF and CDGH: rearranged on
    // the way in, and back on the way out.
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count; --count, p += 64) {
        const __m128i abefIn = abef, cdghIn = cdgh;
        const __m128i* in = reinterpret_cast<const __m128i*>(p);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), bigEndianWords);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), bigEndianWords);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), bigEndianWords);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), bigEndianWords);
        rounds4(abef, cdgh, w0, 0);
        rounds4(abef, cdgh, w1, 1);
        rounds4(abef, cdgh, w2, 2);
        rounds4(abef, cdgh, w3, 3);
        for (int g = 4; g < 16; g += 4) {
            w0 = nextWords(w0, w1, w2, w3);
            rounds4(abef, cdgh, w0, g);
            w1 = nextWords(w1, w2, w3, w0);
            rounds4(abef, cdgh, w1, g + 1);
            w2 = nextWords(w2, w3, w0, w1);
            rounds4(abef, cdgh, w2, g + 2);
            w3 = nextWords(w3, w0, w1, w2);
            rounds4(abef, cdgh, w3, g + 3);
        }
        abef = _mm_add_epi32(abef, abefIn);
        cdgh = _mm_add_epi32(cdgh, cdghIn);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace

Compress shaExtensions() { return cpuHasShaExtensions() ? &compressShaExt : nullptr; }

}  // namespace rpc::sha256paths

#else

namespace rpc::sha256paths {

Compress shaExtensions() { return nullptr; }

}  // namespace rpc::sha256paths

#endif
