/*
 * Keeps a running total of subpages and a set of members sorted by their counts, so that
 * makeRoom() finds the largest at the set's end.
 */
#include "teletext/ttx_pool.h"

#include "teletext/ttx_decoder.h"

namespace teletext {

void TtxPagePool::join(TtxDecoder& d) {
    bySize_.emplace(d.byStamp.size(), &d);
    d.pool = this;
    used_ += d.byStamp.size();
}

void TtxPagePool::leave(TtxDecoder& d) {
    bySize_.erase({d.byStamp.size(), &d});
    used_ -= d.byStamp.size();
    d.pool = nullptr;
}

void TtxPagePool::makeRoom(TtxDecoder& d) {
    if (used_ < limit_ || bySize_.empty()) return;
    auto [most, largest] = *bySize_.rbegin();
    TtxDecoder& victim = d.byStamp.size() == most ? d : *largest;
    if (!victim.byStamp.empty()) removeOldestSubpage(victim);
}

void TtxPagePool::resized(TtxDecoder& d, size_t before) {
    // Members are filed under their old count, so `before` must match it exactly.
    auto node = bySize_.extract({before, &d});
    node.value().first = d.byStamp.size();
    bySize_.insert(std::move(node));
    used_ = used_ - before + d.byStamp.size();
}

}  // namespace teletext
