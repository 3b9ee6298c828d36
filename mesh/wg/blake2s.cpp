/*
 * Computes BLAKE2s over input that arrives in pieces. The constructor mixes the parameters into
 * the chaining value h_ and queues a key as the first block; update collects bytes in buf_ and
 * compresses full blocks; final pads the rest, compresses it as the last block and writes the
 * digest. compress reads total_ as the byte count including its own block, so callers raise total_
 * before calling it.
 */
#include "blake2s.h"

#include <algorithm>
#include <cstring>

#include "rpc/sha256.h"

namespace wg {

namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One row per round: the order in which that round's eight mix calls take the sixteen message
// words.
constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Built byte by byte, so host byte order and alignment do not matter: 01 02 03 04 loads as
// 0x04030201.
uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// n must be from 1 to 31, as a shift by 32 is undefined.
uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void mix(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

}  // namespace

Blake2s::Blake2s(size_t outLen, std::span<const uint8_t> key) : outLen_(std::clamp<size_t>(outLen, 1, kMaxOutput)) {
    size_t keyLen = std::min(key.size(), kMaxKey);
    // The lengths go into h_[0], so digests of different lengths are unrelated, not cut from one
    // another. A 16-byte output with a 32-byte key xors in 0x01012010.
    std::memcpy(h_, kIv, sizeof h_);
    // Parameter block: digest length, key length, fanout 1, depth 1.
    h_[0] ^= 0x01010000u ^ uint32_t(keyLen) << 8 ^ uint32_t(outLen_);
    std::memset(buf_, 0, sizeof buf_);
    if (keyLen) {
        // The key, zero-padded, is the first block.
        std::memcpy(buf_, key.data(), keyLen);
        // Marked full but not compressed yet: with an empty message the key block is also the last
        // one, and final must flag it.
        buffered_ = kBlockSize;
    }
}

Blake2s::~Blake2s() {
    rpc::secureZero(h_, sizeof h_);
    rpc::secureZero(buf_, sizeof buf_);
}

void Blake2s::compress(const uint8_t* block, bool last) {
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= uint32_t(total_);
    v[13] ^= uint32_t(total_ >> 32);
    if (last) v[14] = ~v[14];
    for (const auto& s : kSigma) {
        // The first four calls mix the columns of the 4 by 4 state, the next four its diagonals.
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::update(const void* data, size_t len) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // A full buffer is compressed only once more input follows: the
        // last block must be compressed with the final flag.
        if (buffered_ == kBlockSize) {
            total_ += kBlockSize;
            compress(buf_, false);
            buffered_ = 0;
        }
        // For 100 bytes into an empty buffer, 64 are copied, then compressed with total_ at 64
        // because 36 remain; those 36 wait for final, which compresses with total_ at 100.
        size_t n = std::min(len, kBlockSize - buffered_);
        std::memcpy(buf_ + buffered_, in, n);
        buffered_ += n;
        in += n;
        len -= n;
    }
}

void Blake2s::final(uint8_t* out) {
    // Counts the real bytes only, not the zero padding added next.
    total_ += buffered_;
    std::memset(buf_ + buffered_, 0, kBlockSize - buffered_);
    compress(buf_, true);
    uint8_t full[32];
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) full[4 * i + b] = uint8_t(h_[i] >> (8 * b));
    // Goes through a local copy because out need only hold outLen_ bytes.
    std::memcpy(out, full, outLen_);
    rpc::secureZero(full, sizeof full);
}

}  // namespace wg
