// Where the blocks of one parse come from. A parse makes tens of thousands of
// small blocks (long strings, arrays, objects) that usually live and die
// together; carving them from a few shared chunks replaces a malloc and a
// free per block with a bump and a counted release.
//
// Each block stays independently owned: a chunk counts the blocks it still
// holds and goes back to the heap when the last of them, and the parse that
// carved them, let go. The count is atomic because a value moved to another
// thread may be destroyed there while its siblings die here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace json::detail {

class Arena {
public:
    // `hint` is the size of the text being parsed: a small request line
    // gets a small first chunk.
    explicit Arena(size_t hint) noexcept : next_(firstChunk(hint)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { retire(); }

    // Blocks larger than this come from the heap on their own: a huge array
    // should not pin, nor waste the tail of, a shared chunk.
    static constexpr size_t kMaxBlock = 8 * 1024;

    // A block of `bytes` (at most kMaxBlock), 8-aligned; `offset` is what
    // release() needs to find its chunk again.
    void* take(size_t bytes, uint32_t& offset) {
        bytes = (bytes + 7) & ~size_t(7);
        if (cap_ - used_ < bytes) refill(bytes);
        offset = static_cast<uint32_t>(used_);
        ++carved_;
        void* p = base_ + used_;
        used_ += bytes;
        return p;
    }

    // The chunk of a block that take() returned with this offset.
    static void* chunkOf(const void* block, uint32_t offset) noexcept {
        return const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) - offset;
    }
    // Gives back `blocks` blocks of `chunk`.
    static void drop(void* chunk, uint64_t blocks) noexcept;

private:
    static size_t firstChunk(size_t hint) noexcept;
    void refill(size_t bytes);
    void retire() noexcept;

    unsigned char* base_ = nullptr;  // the current chunk
    size_t used_ = 0;
    size_t cap_ = 0;
    uint64_t carved_ = 0;  // blocks taken from the current chunk
    size_t next_;          // the size of the next chunk
};

// Gives blocks back a chunk at a time: a document destroyed whole gives back
// runs of blocks from the same chunk, and one count per run is much cheaper
// than an atomic operation per block. Each block added must be dead already.
class ReleaseBatch {
public:
    ReleaseBatch() = default;
    ReleaseBatch(const ReleaseBatch&) = delete;
    ReleaseBatch& operator=(const ReleaseBatch&) = delete;
    ~ReleaseBatch() { flush(); }

    void add(const void* block, uint32_t offset) noexcept {
        void* chunk = Arena::chunkOf(block, offset);
        if (chunk != chunk_) {
            flush();
            chunk_ = chunk;
        }
        ++blocks_;
    }
    void flush() noexcept {
        if (blocks_) Arena::drop(chunk_, blocks_);
        blocks_ = 0;
        chunk_ = nullptr;
    }

private:
    void* chunk_ = nullptr;
    uint64_t blocks_ = 0;
};

}  // namespace json::detail
