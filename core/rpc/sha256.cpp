/*
 * Computes SHA-256 over input that arrives in pieces. update keeps a partial block in buf_ and
 * hands full 64-byte blocks to the compression function that chosen() settled on; final sends its
 * padding through update as well and then reads the digest out of h_. The state, the buffer and
 * the portable message schedule are zeroed after use, because the input may be a key.
 */
#include "rpc/sha256.h"

#include <cstdlib>
#include <cstring>

#include "rpc/sha256_paths.h"

namespace rpc {
namespace {

using sha256paths::kRound;

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// An empty value or "0" leaves the choice to the CPU.
bool portableOnly() {
    const char* v = std::getenv("KV_PORTABLE_ONLY");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Takes the fast path only if the environment permits it and shaExtensions returns a function;
// null means it cannot be used here.
sha256paths::Compress choose() {
    if (!portableOnly())
        if (auto fast = sha256paths::shaExtensions()) return fast;
    return &sha256paths::portable;
}

}  // namespace

namespace sha256paths {

Compress chosen() {
    // Decided once: a function-local static is initialised exactly once even
    // when several threads get here together.
    static const Compress c = choose();
    return c;
}

const char* chosenName() { return chosen() == &portable ? "portable" : "sha-ext"; }

void portable(uint32_t state[8], const uint8_t* p, size_t count) {
    uint32_t w[64];
    for (; count; --count, p += 64) {
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 |
                   uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
        // Extends the 16 message words to 64. Each new word needs those 2, 7, 15 and 16 places
        // back, so the loop must run upwards.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                 f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
            uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = s0 + maj;
            // Shifted from h down to a, so that each variable is read before it is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    secureZero(w, sizeof w);
}

}  // namespace sha256paths

void secureZero(void* p, size_t len) {
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (len--) *v++ = 0;
}

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
         0x5be0cd19} {}

Sha256::~Sha256() {
    secureZero(h_, sizeof h_);
    secureZero(buf_, sizeof buf_);
}

void Sha256::update(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total_ += len;
    // Tops up a started block first: with 60 bytes held and 10 arriving, 4 complete the block and
    // the other 6 end up in buf_.
    if (buffered_) {
        size_t take = 64 - buffered_ < len ? 64 - buffered_ : len;
        std::memcpy(buf_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        len -= take;
        if (buffered_ < 64) return;
        sha256paths::chosen()(h_, buf_, 1);
        buffered_ = 0;
    }
    if (size_t blocks = len / 64) {
        sha256paths::chosen()(h_, p, blocks);
        p += blocks * 64;
        len -= blocks * 64;
    }
    if (len) {
        std::memcpy(buf_, p, len);
        buffered_ = len;
    }
}

Digest Sha256::final() {
    // Taken before update runs, which adds the padding to total_ too.
    uint64_t bits = total_ * 8;
    uint8_t pad[72] = {0x80};
    // Leaves 8 bytes of the last block for the length: 3 buffered bytes give 53, while 60 give 60
    // and spill into a second block. The longest case, 56 buffered, gives 64 + 8, the size of pad.
    size_t padLen = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) pad[padLen + i] = uint8_t(bits >> (56 - 8 * i));
    update(pad, padLen + 8);
    Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(h_[i] >> 24);
        out[4 * i + 1] = uint8_t(h_[i] >> 16);
        out[4 * i + 2] = uint8_t(h_[i] >> 8);
        out[4 * i + 3] = uint8_t(h_[i]);
    }
    return out;
}

Digest sha256(const void* data, size_t len) {
    Sha256 ctx;
    ctx.update(data, len);
    return ctx.final();
}

}  // namespace rpc
