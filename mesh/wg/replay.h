// The sliding window of transport counters already seen (RFC 6479's
// bitmap of 64-bit blocks): a counter is taken once, and counters more
// than kWindow behind the greatest seen are refused.
#pragma once

#include <array>
#include <cstdint>

#include "constants.h"

namespace wg {

class ReplayWindow {
public:
    static constexpr uint64_t kBlocks = 32;
    static constexpr uint64_t kWindow = (kBlocks - 1) * 64;

    // Call only for a counter whose message authenticated: true when it is
    // new (and now marked seen), false for a replay, a counter too old, or
    // one at the protocol's limit.
    bool accept(uint64_t counter);

private:
    uint64_t greatest_ = 0;
    std::array<uint64_t, kBlocks> bits_{};
};

}  // namespace wg
