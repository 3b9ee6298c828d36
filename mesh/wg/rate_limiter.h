// Handshake messages per source address while the device is under load: a
// token bucket of 20 a second with a burst of 5 for each address, in a
// table of bounded size (when it is full and no entry has gone idle, new
// addresses are refused until one does).
#pragma once

#include <array>
#include <cstddef>
#include <map>

#include "addr.h"
#include "constants.h"

namespace wg {

class RateLimiter {
public:
    static constexpr Duration kCost = std::chrono::milliseconds(50);
    static constexpr Duration kBurst = 5 * kCost;

    explicit RateLimiter(size_t maxEntries) : max_(maxEntries) {}
    bool allow(const meshnet::Ip& ip, Time now);
    size_t size() const { return buckets_.size(); }

private:
    struct Bucket {
        Duration tokens;
        Time last;
    };
    using IpKey = std::array<uint8_t, 17>;
    size_t max_;
    std::map<IpKey, Bucket> buckets_;
};

}  // namespace wg
