/*
 * Extracts addresses and total length from raw IPv4 or IPv6 packets and tests addresses against
 * prefixes; read failures collect in the reader and are checked once all fields are read.
 */
#include "ip_packet.h"

#include <algorithm>

#include "ts/byte_reader.h"

namespace wg {

namespace {

meshnet::Ip readIp(ts::ByteReader& r, int family) {
    meshnet::Ip ip;
    std::span<const uint8_t> b = r.bytes(family == 4 ? 4 : 16);
    if (!r.ok()) return ip;
    ip.family = family;
    std::copy(b.begin(), b.end(), ip.bytes.begin());
    return ip;
}

}  // namespace

std::optional<IpHeader> parseIpHeader(Bytes packet) {
    ts::ByteReader r(packet);
    uint8_t first = r.peek();
    IpHeader h;
    if (first >> 4 == 4) {
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, the
        // smallest legal header.
        size_t headerLen = size_t(r.u8() & 0x0F) * 4;
        r.skip(1);  // type of service
        h.length = r.u16();
        r.skip(8);  // identification, flags, fragment offset, TTL, protocol, checksum
        h.source = readIp(r, 4);
        h.destination = readIp(r, 4);
        if (!r.ok() || headerLen < 20 || h.length < headerLen || h.length > packet.size()) return std::nullopt;
    } else if (first >> 4 == 6) {
        r.skip(4);  // version, class, flow label
        size_t payload = r.u16();
        r.skip(2);  // next header, hop limit
        h.source = readIp(r, 6);
        h.destination = readIp(r, 6);
        // IPv6 counts only what follows its fixed 40-byte header, so a payload of 20 gives 60.
        h.length = 40 + payload;
        if (!r.ok() || h.length > packet.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return h;
}

bool Prefix::contains(const meshnet::Ip& a) const {
    if (a.family != ip.family) return false;
    int whole = bits / 8, rest = bits % 8;
    if (!std::equal(ip.bytes.begin(), ip.bytes.begin() + whole, a.bytes.begin())) return false;
    // Also keeps a /128 from reading bytes[16], one past the address.
    if (rest == 0) return true;
    // For a /20, whole is 2 and rest is 4, so the mask 0xF0 compares the top half of the third
    // byte.
    uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (ip.bytes[whole] & mask) == (a.bytes[whole] & mask);
}

}  // namespace wg
