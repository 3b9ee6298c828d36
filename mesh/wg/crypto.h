// The primitives of the WireGuard handshake and transport: Curve25519 and
// ChaCha20-Poly1305 from libsodium; HASH, MAC and KDF built on our BLAKE2s
// as the protocol defines them (HASH = BLAKE2s-256, MAC = keyed
// BLAKE2s-128, KDF = HKDF with HMAC-BLAKE2s and an empty info).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace wg {

using Key = std::array<uint8_t, 32>;
using Mac = std::array<uint8_t, 16>;
using Timestamp = std::array<uint8_t, 12>;
constexpr size_t kTagSize = 16;
constexpr size_t kXNonceSize = 24;

using Bytes = std::span<const uint8_t>;
inline Bytes bytesOf(const Key& k) { return {k.data(), k.size()}; }

// ---- Curve25519 ------------------------------------------------------------

// A fresh private key (clamped).
Key generatePrivateKey();
Key publicKeyOf(const Key& privateKey);
// The shared secret; false when it is all zeros (a low-order public key).
bool dh(Key& out, const Key& privateKey, const Key& publicKey);

// ---- AEAD --------------------------------------------------------------------

// ChaCha20-Poly1305 (RFC 8439) with the nonce 0^32 || counter (64-bit little
// endian). `out` holds plain.size() + 16 bytes.
void aeadSeal(uint8_t* out, const Key& key, uint64_t counter, Bytes plain, Bytes ad);
// `out` holds cipher.size() - 16 bytes; false when the tag does not match.
bool aeadOpen(uint8_t* out, const Key& key, uint64_t counter, Bytes cipher, Bytes ad);
// XChaCha20-Poly1305 with a 24-byte nonce, for cookie replies.
void xaeadSeal(uint8_t* out, const Key& key, const uint8_t* nonce, Bytes plain, Bytes ad);
bool xaeadOpen(uint8_t* out, const Key& key, const uint8_t* nonce, Bytes cipher, Bytes ad);

// ---- Noise primitives ----------------------------------------------------------

// HASH of the concatenated parts.
Key hash(std::initializer_list<Bytes> parts);
// MAC(key, data): BLAKE2s keyed with `key`, 16 bytes out.
Mac mac(Bytes key, Bytes data);
// KDFn(chainingKey, input): n (1 to 3) outputs of 32 bytes.
void kdf(std::span<Key> out, const Key& chainingKey, Bytes input);

// ---- helpers ---------------------------------------------------------------------

void randomBytes(void* out, size_t len);
uint32_t randomU32();
// Constant-time equality of two equal-length byte strings.
bool equalConstantTime(Bytes a, Bytes b);
// TAI64N of a wall-clock time, its nanoseconds rounded down to 2^24 ns so
// the timestamp does not give the initiator's clock away to the microsecond.
Timestamp tai64n(std::chrono::system_clock::time_point t);
void wipe(void* p, size_t len);

}  // namespace wg
