#include "rate_limiter.h"

#include <algorithm>

namespace wg {

bool RateLimiter::allow(const meshnet::Ip& ip, Time now) {
    IpKey key{};
    key[0] = uint8_t(ip.family);
    std::copy(ip.bytes.begin(), ip.bytes.end(), key.begin() + 1);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_) {
            // An address idle for a second has a full bucket again:
            // forgetting it changes nothing.
            std::erase_if(buckets_, [&](const auto& e) { return now - e.second.last >= std::chrono::seconds(1); });
            if (buckets_.size() >= max_) return false;
        }
        buckets_[key] = Bucket{kBurst - kCost, now};
        return true;
    }
    Bucket& b = it->second;
    b.tokens = std::min(kBurst, b.tokens + (now - b.last));
    b.last = now;
    if (b.tokens < kCost) return false;
    b.tokens -= kCost;
    return true;
}

}  // namespace wg
