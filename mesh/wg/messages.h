// The four UDP messages of WireGuard and their exact layouts (all integers
// little endian; the three bytes after the type are zero):
//
//   initiation  148 B: type 1, sender, ephemeral 32, static 32+16,
//                      timestamp 12+16, mac1 16, mac2 16
//   response     92 B: type 2, sender, receiver, ephemeral 32, empty 0+16,
//                      mac1 16, mac2 16
//   cookie reply 64 B: type 3, receiver, nonce 24, cookie 16+16
//   transport  >=32 B: type 4, receiver, counter 8, data n+16
//
// mac1 covers every byte before it, mac2 every byte before mac2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto.h"

namespace wg {

enum class MessageType : uint8_t { Initiation = 1, Response = 2, CookieReply = 3, Transport = 4 };

constexpr size_t kInitiationSize = 148;
constexpr size_t kResponseSize = 92;
constexpr size_t kCookieReplySize = 64;
constexpr size_t kTransportHeaderSize = 16;
constexpr size_t kTransportMinSize = kTransportHeaderSize + kTagSize;
// Bytes before mac1 and before mac2, counted from a message's end.
constexpr size_t kMacsSize = 32;
constexpr size_t kMac2Size = 16;

struct Initiation {
    uint32_t sender = 0;
    Key ephemeral{};
    std::array<uint8_t, 32 + kTagSize> encryptedStatic{};
    std::array<uint8_t, 12 + kTagSize> encryptedTimestamp{};
    Mac mac1{}, mac2{};
};

struct Response {
    uint32_t sender = 0, receiver = 0;
    Key ephemeral{};
    std::array<uint8_t, kTagSize> encryptedNothing{};
    Mac mac1{}, mac2{};
};

struct CookieReply {
    uint32_t receiver = 0;
    std::array<uint8_t, kXNonceSize> nonce{};
    std::array<uint8_t, 16 + kTagSize> encryptedCookie{};
};

struct TransportHeader {
    uint32_t receiver = 0;
    uint64_t counter = 0;
    Bytes data;  // the sealed packet, tag included; points into the datagram
};

// The type of a datagram whose length fits it exactly (transport: at least
// 32 bytes); nothing for anything else.
std::optional<MessageType> messageType(Bytes datagram);

std::optional<Initiation> parseInitiation(Bytes datagram);
std::optional<Response> parseResponse(Bytes datagram);
std::optional<CookieReply> parseCookieReply(Bytes datagram);
std::optional<TransportHeader> parseTransport(Bytes datagram);

std::array<uint8_t, kInitiationSize> encode(const Initiation& m);
std::array<uint8_t, kResponseSize> encode(const Response& m);
std::array<uint8_t, kCookieReplySize> encode(const CookieReply& m);
// Writes the 16-byte header; the sealed data follows it.
void encodeTransportHeader(uint8_t* out, uint32_t receiver, uint64_t counter);

}  // namespace wg
