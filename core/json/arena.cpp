#include "json/arena.h"

#include <algorithm>
#include <new>

namespace json::detail {

namespace {

// A chunk starts with its count of live blocks. While a parse still carves
// from it the count carries a large bias, so frees during the parse never
// reach zero; the parse takes the bias off, less the blocks it carved, when
// it moves on.
struct Chunk {
    std::atomic<uint64_t> live;
};
constexpr uint64_t kBias = uint64_t(1) << 62;
constexpr size_t kHeader = (sizeof(Chunk) + 7) & ~size_t(7);
constexpr size_t kMinChunk = 512;
// Chunks grow with the text, so that a large document takes one or two
// large chunks: the heap then keeps such a block for the next document of
// its size, rather than handing dozens of small ones back to the system and
// faulting their pages in again on the next parse.
constexpr size_t kMaxChunk = size_t(32) << 20;

}  // namespace

void Arena::drop(void* chunk, uint64_t n) noexcept {
    auto* c = static_cast<Chunk*>(chunk);
    if (c->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        c->~Chunk();
        ::operator delete(chunk);
    }
}

size_t Arena::firstChunk(size_t hint) noexcept {
    // Parsed values take about twice the bytes of their text; pages of a
    // chunk that are never written cost nothing.
    return std::clamp(hint / 2 * 5 + kHeader, kMinChunk, kMaxChunk);
}

void Arena::refill(size_t bytes) {
    retire();
    size_t size = std::max(next_, kHeader + bytes);
    next_ = std::min(next_ * 2, kMaxChunk);
    void* raw = ::operator new(size);
    new (raw) Chunk{kBias};
    base_ = static_cast<unsigned char*>(raw);
    used_ = kHeader;
    cap_ = size;
    carved_ = 0;
}

void Arena::retire() noexcept {
    if (!base_) return;
    drop(base_, kBias - carved_);
    base_ = nullptr;
    used_ = cap_ = 0;
}

}  // namespace json::detail
