/*
 * Wraps libsodium and the local BLAKE2s as the primitives of the handshake and transport. Each
 * function that calls libsodium runs ready first, which initializes the library once; hash, mac
 * and kdf rest on BLAKE2s and do not need it. dh and the two open functions report failure through
 * their result, and their output must not be used when it is false.
 */
#include "crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "blake2s.h"
#include "hmac.h"
#include "rpc/sha256.h"

namespace wg {

namespace {

void ready() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the library is ready.
    std::call_once(once, [] {
        // Without a working random source no key could be made; there is no
        // sensible way on.
        if (sodium_init() < 0) std::abort();
    });
}

// The nonce depends on the counter alone, so a counter must not be used twice to seal under the
// same key. Counter 1 gives four zero bytes, then 01 and seven zeros.
void ietfNonce(uint8_t nonce[12], uint64_t counter) {
    std::memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(counter >> (8 * i));
}

}  // namespace

Key generatePrivateKey() {
    ready();
    Key k;
    randombytes_buf(k.data(), k.size());
    // Clamping makes the scalar a multiple of 8, clears the top bit and sets the one below: a last
    // byte of 0xFF becomes 0x7F, and 0x00 becomes 0x40.
    k[0] &= 248;
    k[31] = (k[31] & 127) | 64;
    return k;
}

Key publicKeyOf(const Key& privateKey) {
    ready();
    Key pub;
    crypto_scalarmult_curve25519_base(pub.data(), privateKey.data());
    return pub;
}

bool dh(Key& out, const Key& privateKey, const Key& publicKey) {
    ready();
    return crypto_scalarmult_curve25519(out.data(), privateKey.data(), publicKey.data()) == 0;
}

void aeadSeal(uint8_t* out, const Key& key, uint64_t counter, Bytes plain, Bytes ad) {
    ready();
    uint8_t nonce[12];
    ietfNonce(nonce, counter);
    // The tag is written right after the ciphertext. The length pointer is null because the output
    // is always 16 bytes longer than the input.
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(), ad.size(), nullptr,
                                              nonce, key.data());
}

bool aeadOpen(uint8_t* out, const Key& key, uint64_t counter, Bytes cipher, Bytes ad) {
    ready();
    // Too short to hold a tag. Exactly 16 bytes is valid and opens to an empty plaintext.
    if (cipher.size() < kTagSize) return false;
    uint8_t nonce[12];
    ietfNonce(nonce, counter);
    return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, cipher.data(), cipher.size(), ad.data(),
                                                     ad.size(), nonce, key.data()) == 0;
}

void xaeadSeal(uint8_t* out, const Key& key, const uint8_t* nonce, Bytes plain, Bytes ad) {
    ready();
    crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(), ad.size(), nullptr,
                                               nonce, key.data());
}

bool xaeadOpen(uint8_t* out, const Key& key, const uint8_t* nonce, Bytes cipher, Bytes ad) {
    ready();
    if (cipher.size() < kTagSize) return false;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, cipher.data(), cipher.size(), ad.data(),
                                                      ad.size(), nonce, key.data()) == 0;
}

Key hash(std::initializer_list<Bytes> parts) {
    Blake2s h(32);
    // The parts run together with no separator, so "ab", "c" hashes like "a", "bc"; callers rely
    // on the order and fixed sizes of what they pass.
    for (Bytes p : parts) h.update(p);
    Key out;
    h.final(out.data());
    return out;
}

Mac mac(Bytes key, Bytes data) {
    Blake2s h(16, key);
    h.update(data);
    Mac out;
    h.final(out.data());
    return out;
}

void kdf(std::span<Key> out, const Key& chainingKey, Bytes input) {
    // The chaining key and input are fully read before out is written, so out may overlap them.
    Key prk = hkdfExtract<Blake2s256>(bytesOf(chainingKey), input);
    uint8_t okm[3 * 32];
    // Keys past the third are left untouched. Asking for fewer gives the same leading keys, since
    // HKDF's output is one stream cut into 32-byte pieces.
    size_t n = std::min<size_t>(out.size(), 3);
    hkdfExpand<Blake2s256>(bytesOf(prk), {}, std::span<uint8_t>(okm, n * 32));
    for (size_t i = 0; i < n; ++i) std::memcpy(out[i].data(), okm + 32 * i, 32);
    wipe(prk.data(), prk.size());
    wipe(okm, sizeof okm);
}

void randomBytes(void* out, size_t len) {
    ready();
    randombytes_buf(out, len);
}

uint32_t randomU32() {
    ready();
    return randombytes_random();
}

bool equalConstantTime(Bytes a, Bytes b) {
    ready();
    // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Timestamp tai64n(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    int64_t secs = duration_cast<seconds>(since).count();
    // Clearing the low 24 bits turns 500000000 ns into 486539264, so times within the same step of
    // about 16.8 ms give equal stamps.
    uint32_t nanos = uint32_t(duration_cast<nanoseconds>(since - seconds(secs)).count()) & ~uint32_t(0xFFFFFF);
    // TAI64 labels count from 2^62; the 10 seconds are TAI's old offset
    // from UTC, which peers use too. Only the order of labels matters.
    uint64_t label = 0x400000000000000aULL + uint64_t(secs);
    Timestamp out;
    // Big-endian, so comparing the bytes from the front orders timestamps by time.
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(label >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = uint8_t(nanos >> (24 - 8 * i));
    return out;
}

void wipe(void* p, size_t len) { rpc::secureZero(p, len); }

}  // namespace wg
