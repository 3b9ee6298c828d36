// The one bounded reader for section and descriptor bytes. It knows where its
// bytes end; a read past the end yields zeros and marks the reader failed for
// good (a sticky error), so a parser is a straight list of reads followed by
// one check. No read ever touches memory outside [data, data + size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace si {

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Big-endian fields; 0 (and failed) when they do not fit.
    uint8_t u8() { return fits(1) ? data_[pos_++] : 0; }
    uint16_t u16() {
        if (!fits(2)) return 0;
        uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u24() {
        uint32_t hi = u8();
        return hi << 16 | u16();
    }
    uint32_t u32() {
        uint32_t hi = u16();
        return hi << 16 | u16();
    }
    // Skips n bytes, or fails and moves to the end.
    void skip(size_t n) {
        if (fits(n)) pos_ += n;
    }
    // The next n bytes as a reader of their own. When fewer remain, this
    // reader fails and the child gets what is left (and stays unfailed, so a
    // caller can tell a short loop from a broken one by checking this one).
    Reader take(size_t n) {
        size_t avail = remaining();
        if (n > avail) {
            Reader r(data_ + pos_, avail);
            pos_ = size_;
            failed_ = true;
            return r;
        }
        Reader r(data_ + pos_, n);
        pos_ += n;
        return r;
    }
    // The next n bytes as characters (empty and failed when they do not fit).
    std::string_view chars(size_t n) {
        if (!fits(n)) return {};
        std::string_view v(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return v;
    }
    // Byte at offset i from the current position, without moving; 0 beyond.
    uint8_t peek(size_t i = 0) const { return i < remaining() ? data_[pos_ + i] : 0; }

    const uint8_t* here() const { return data_ + pos_; }
    size_t remaining() const { return size_ - pos_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    bool empty() const { return pos_ == size_; }
    bool ok() const { return !failed_; }

private:
    bool fits(size_t n) {
        if (!failed_ && n <= size_ - pos_) return true;
        failed_ = true;
        pos_ = size_;
        return false;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace si
