/*
 * Writes and checks the two macs that end a handshake message, and makes and takes cookie replies.
 * Both classes derive the same two keys from the receiver's public key. CookieJar::addMacs fills
 * in the macs and remembers mac1, CookieChecker verifies them or answers with a sealed cookie, and
 * CookieJar::consume opens that reply so the next addMacs can write a real mac2.
 */
#include "cookie.h"

#include <algorithm>
#include <string_view>

namespace wg {

namespace {

Bytes label(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The differing labels keep the mac1 key and the cookie key apart although both come from one
// public key.
Key mac1KeyOf(const Key& receiverPublic) { return hash({label("mac1----"), bytesOf(receiverPublic)}); }
Key cookieKeyOf(const Key& receiverPublic) { return hash({label("cookie--"), bytesOf(receiverPublic)}); }

// These four need a message of at least kMacsSize bytes, or the subtraction wraps. In a 148-byte
// message mac1 covers the first 116 bytes and mac2 the first 132, mac1 included.
Bytes beforeMac1(Bytes m) { return m.first(m.size() - kMacsSize); }
Bytes beforeMac2(Bytes m) { return m.first(m.size() - kMac2Size); }
Bytes mac1Of(Bytes m) { return m.subspan(m.size() - kMacsSize, 16); }
Bytes mac2Of(Bytes m) { return m.subspan(m.size() - kMac2Size, 16); }

}  // namespace

CookieChecker::CookieChecker(const Key& ourPublic) : mac1Key_(mac1KeyOf(ourPublic)), cookieKey_(cookieKeyOf(ourPublic)) {}

CookieChecker::~CookieChecker() { wipe(secret_.data(), secret_.size()); }

bool CookieChecker::mac1Valid(Bytes m) const {
    if (m.size() < kMacsSize + 4) return false;
    Mac want = mac(bytesOf(mac1Key_), beforeMac1(m));
    return equalConstantTime({want.data(), want.size()}, mac1Of(m));
}

Mac CookieChecker::cookieFor(const meshnet::AddrPort& from, Time now) {
    // The secret is made on first use and replaced after 120 seconds, which voids the cookies made
    // with the old one.
    if (!secretBorn_ || now - *secretBorn_ >= kCookieRefreshTime) {
        randomBytes(secret_.data(), secret_.size());
        secretBorn_ = now;
    }
    // The source as address bytes and big-endian port.
    uint8_t src[18];
    // IPv4 fills 6 bytes and IPv6 all 18. The port is part of the cookie, so a sender whose port
    // changes needs a new one.
    size_t n = from.ip.family == 4 ? 4 : 16;
    std::copy_n(from.ip.bytes.begin(), n, src);
    src[n] = uint8_t(from.port >> 8);
    src[n + 1] = uint8_t(from.port);
    return mac(bytesOf(secret_), {src, n + 2});
}

bool CookieChecker::mac2Valid(Bytes m, const meshnet::AddrPort& from, Time now) {
    if (m.size() < kMacsSize + 4) return false;
    // Recomputed from the source address, so nothing is stored per sender.
    Mac cookie = cookieFor(from, now);
    Mac want = mac({cookie.data(), cookie.size()}, beforeMac2(m));
    return equalConstantTime({want.data(), want.size()}, mac2Of(m));
}

// Does not check the length: the caller must have done so, as mac1Valid does.
std::array<uint8_t, kCookieReplySize> CookieChecker::reply(Bytes m, const meshnet::AddrPort& from, Time now) {
    CookieReply r;
    // The sender index sits right after the type in both handshake messages.
    r.receiver = uint32_t(m[4]) | uint32_t(m[5]) << 8 | uint32_t(m[6]) << 16 | uint32_t(m[7]) << 24;
    randomBytes(r.nonce.data(), r.nonce.size());
    Mac cookie = cookieFor(from, now);
    // Sealing with the message's mac1 as additional data ties the reply to that one message.
    xaeadSeal(r.encryptedCookie.data(), cookieKey_, r.nonce.data(), {cookie.data(), cookie.size()}, mac1Of(m));
    wipe(cookie.data(), cookie.size());
    return encode(r);
}

CookieJar::CookieJar(const Key& peerPublic) : mac1Key_(mac1KeyOf(peerPublic)), cookieKey_(cookieKeyOf(peerPublic)) {}

CookieJar::~CookieJar() {
    if (cookie_) wipe(cookie_->data(), cookie_->size());
}

void CookieJar::addMacs(std::span<uint8_t> m, Time now) {
    // mac1 must be in place before mac2 is computed, because mac2 covers it.
    Mac m1 = mac(bytesOf(mac1Key_), beforeMac1(m));
    std::copy(m1.begin(), m1.end(), m.end() - kMacsSize);
    lastMac1_ = m1;
    // Stays all zeros unless there is a cookie less than 115 seconds old (120 less 5).
    Mac m2{};
    // A cookie is good while the responder's secret may still be the one
    // that made it.
    if (cookie_ && now - cookieBorn_ < kCookieRefreshTime - kRekeyTimeout)
        m2 = mac({cookie_->data(), cookie_->size()}, beforeMac2(m));
    std::copy(m2.begin(), m2.end(), m.end() - kMac2Size);
}

bool CookieJar::consume(const CookieReply& r, Time now) {
    if (!lastMac1_) return false;
    Mac cookie;
    // A reply that does not open leaves lastMac1_ set, so the genuine one can still be taken.
    if (!xaeadOpen(cookie.data(), cookieKey_, r.nonce.data(), {r.encryptedCookie.data(), r.encryptedCookie.size()},
                   {lastMac1_->data(), lastMac1_->size()}))
        return false;
    cookie_ = cookie;
    cookieBorn_ = now;
    // One reply per message: a replayed reply finds nothing to answer.
    lastMac1_.reset();
    return true;
}

}  // namespace wg
