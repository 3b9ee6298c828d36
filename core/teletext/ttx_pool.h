// The subpages of all the teletext sessions of a registry, bounded together.
#pragma once

#include <cstddef>
#include <set>
#include <utility>

namespace teletext {

struct TtxDecoder;

// Subpages of all sessions together: two sessions at their own bound, or
// some twenty busy services of 1,400 subpages each (about 1.2 KiB a subpage,
// 2.0 KiB with enhancement packets: 38 to 65 MiB in all).
inline constexpr size_t kMaxPoolSubpages = 32768;

// When the pool is full and a session needs a new subpage, the session that
// holds the most subpages gives up its least recently received one (the
// session that needs the room, when it is among the largest), so a busy or
// hostile stream takes room only from itself and from sessions at least as
// large, never from the smaller ones beside it.
class TtxPagePool {
public:
    explicit TtxPagePool(size_t limit = kMaxPoolSubpages) : limit_(limit) {}
    TtxPagePool(const TtxPagePool&) = delete;
    TtxPagePool& operator=(const TtxPagePool&) = delete;

    // The decoder's subpages count from now on, and it makes room through
    // this pool; leave() ends both, and so does the decoder's destruction.
    void join(TtxDecoder& d);
    void leave(TtxDecoder& d);

    // Before `d` stores one more subpage.
    void makeRoom(TtxDecoder& d);
    // After a member's number of subpages changed from `before`.
    void resized(TtxDecoder& d, size_t before);

    size_t used() const { return used_; }
    size_t limit() const { return limit_; }

private:
    size_t limit_;
    size_t used_ = 0;
    std::set<std::pair<size_t, TtxDecoder*>> bySize_;  // members by the subpages they hold
};

}  // namespace teletext
