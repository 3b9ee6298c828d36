// The bytes a connection received that its reader has not taken yet: a ring
// that grows by doubling up to a limit (the TCP window, which already keeps
// the unread bytes within it), so a connection never holds more memory than
// its window, whatever the sizes of the segments that filled it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace meshnode {

class ByteRing {
public:
    explicit ByteRing(size_t limit) : limit_(limit) {}

    size_t size() const { return size_; }
    size_t capacity() const { return buf_.size(); }

    // Appends what fits under the limit; how many bytes that was.
    size_t append(const uint8_t* data, size_t len) {
        len = std::min(len, limit_ - size_);
        if (size_ + len > buf_.size()) grow(size_ + len);
        size_t tail = (head_ + size_) % std::max<size_t>(buf_.size(), 1);
        size_t first = std::min(len, buf_.size() - tail);
        if (first > 0) std::memcpy(buf_.data() + tail, data, first);
        if (len > first) std::memcpy(buf_.data(), data + first, len - first);
        size_ += len;
        return len;
    }

    // Moves up to `len` bytes out, oldest first; how many.
    size_t take(uint8_t* out, size_t len) {
        len = std::min(len, size_);
        size_t first = std::min(len, buf_.size() - head_);
        if (first > 0) std::memcpy(out, buf_.data() + head_, first);
        if (len > first) std::memcpy(out + first, buf_.data(), len - first);
        size_ -= len;
        head_ = size_ == 0 ? 0 : (head_ + len) % buf_.size();
        return len;
    }

private:
    void grow(size_t need) {
        size_t cap = std::max<size_t>(buf_.size(), 4096);
        while (cap < need) cap *= 2;
        cap = std::min(cap, limit_);
        std::vector<uint8_t> bigger(cap);
        size_t n = size_;
        take(bigger.data(), n);
        buf_.swap(bigger);
        head_ = 0;
        size_ = n;
    }

    size_t limit_;
    std::vector<uint8_t> buf_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace meshnode
