#include "replay.h"

#include <algorithm>

namespace wg {

bool ReplayWindow::accept(uint64_t counter) {
    if (counter >= kRejectAfterMessages) return false;
    if (counter + kWindow < greatest_) return false;
    uint64_t block = counter / 64;
    if (counter > greatest_) {
        // Clear the blocks the window moves over (all of them at most).
        uint64_t current = greatest_ / 64;
        uint64_t steps = std::min(block - current, kBlocks);
        for (uint64_t i = 1; i <= steps; ++i) bits_[(current + i) % kBlocks] = 0;
        greatest_ = counter;
    }
    uint64_t& b = bits_[block % kBlocks];
    uint64_t bit = uint64_t(1) << (counter % 64);
    if (b & bit) return false;
    b |= bit;
    return true;
}

}  // namespace wg
