// The cookie mechanism that keeps a busy responder from doing Curve25519
// work for spoofed sources: every handshake message carries mac1 (keyed by
// the receiver's public key, proving the sender knows whom it talks to);
// under load the responder also demands mac2, keyed by a cookie that only a
// sender who can receive at its source address gets (in a cookie reply).
#pragma once

#include <optional>

#include "addr.h"
#include "constants.h"
#include "crypto.h"
#include "messages.h"

namespace wg {

// The receiving side: checks the macs and writes cookie replies.
class CookieChecker {
public:
    explicit CookieChecker(const Key& ourPublic);
    ~CookieChecker();

    bool mac1Valid(Bytes message) const;
    bool mac2Valid(Bytes message, const meshnet::AddrPort& from, Time now);
    // The reply to a handshake message (whose sender index and mac1 it
    // uses) from `from`.
    std::array<uint8_t, kCookieReplySize> reply(Bytes message, const meshnet::AddrPort& from, Time now);

private:
    Mac cookieFor(const meshnet::AddrPort& from, Time now);

    Key mac1Key_, cookieKey_;
    Key secret_{};
    std::optional<Time> secretBorn_;
};

// The sending side, one per peer: writes the macs of our handshake
// messages and takes the cookies the peer sends.
class CookieJar {
public:
    explicit CookieJar(const Key& peerPublic);
    ~CookieJar();

    // Writes mac1 and (with a fresh cookie) mac2 into the message's last
    // 32 bytes, and remembers mac1 for the cookie reply that may answer it.
    void addMacs(std::span<uint8_t> message, Time now);
    // False when the reply does not answer our last message.
    bool consume(const CookieReply& reply, Time now);

private:
    Key mac1Key_, cookieKey_;
    std::optional<Mac> lastMac1_;
    std::optional<Mac> cookie_;
    Time cookieBorn_{};
};

}  // namespace wg
