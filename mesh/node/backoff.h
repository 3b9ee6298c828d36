// Waits between attempts to reach a server: from `first` doubling up to
// `longest`, each wait drawn from 75% to 125% of its step so that many
// nodes that lost one server do not come back in step. reset() starts over
// (after a session that stayed up for a while). No clock inside: the
// caller waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace meshnode {

class Backoff {
public:
    using Ms = std::chrono::milliseconds;

    // `random` gives uniformly distributed 32-bit numbers.
    Backoff(Ms first, Ms longest, std::function<uint32_t()> random)
        : first_(first), longest_(longest), step_(first), random_(std::move(random)) {}

    Ms next() {
        Ms step = step_;
        step_ = std::min(step_ * 2, longest_);
        // 0.75 + 0.5 * random / 2^32
        auto jitter = int64_t((uint64_t(random_()) * uint64_t(step.count())) >> 33);
        return Ms(step.count() * 3 / 4 + jitter);
    }
    void reset() { step_ = first_; }

private:
    Ms first_, longest_, step_;
    std::function<uint32_t()> random_;
};

}  // namespace meshnode
