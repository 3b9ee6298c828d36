// The few fields of an inner IP packet that cryptokey routing needs: its
// version's addresses and its length (a decrypted packet may carry padding
// after it).
#pragma once

#include <cstddef>
#include <optional>

#include "addr.h"
#include "crypto.h"

namespace wg {

struct IpHeader {
    meshnet::Ip source, destination;
    size_t length = 0;  // the whole packet, header included
};

// An IPv4 or IPv6 header whose length fits in `packet`; nothing otherwise.
std::optional<IpHeader> parseIpHeader(Bytes packet);

// An address with a prefix length, as in allowed IPs.
struct Prefix {
    meshnet::Ip ip;
    int bits = 0;
    bool contains(const meshnet::Ip& a) const;
    // The host prefix of an address (/32 or /128).
    static Prefix host(const meshnet::Ip& a) { return {a, a.family == 4 ? 32 : 128}; }
};

}  // namespace wg
