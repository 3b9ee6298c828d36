// The one bounded big-endian reader for outside bytes: sections,
// descriptors and segments, in korvane-core and korvane-si alike.
//
// Bounds contract: a reader covers [data, data + size) and never touches
// memory outside it. A read past the end returns zeros (or an empty range),
// moves the position to the end and sets a sticky error, so a parser is a
// straight list of reads followed by one ok() check (or a check wherever a
// failed read must end a loop early).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ts {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(std::span<const uint8_t> data) : ByteReader(data.data(), data.size()) {}

    bool ok() const { return ok_; }
    bool empty() const { return pos_ == size_; }
    size_t remaining() const { return size_ - pos_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    // The current position; valid for remaining() bytes.
    const uint8_t* here() const { return data_ + pos_; }
    // The byte i places ahead, without moving; 0 beyond the end.
    uint8_t peek(size_t i = 0) const { return i < remaining() ? data_[pos_ + i] : 0; }

    uint8_t u8() { return need(1) ? data_[pos_++] : 0; }
    uint16_t u16() { return uint16_t(be(2)); }
    uint32_t u24() { return uint32_t(be(3)); }
    uint32_t u32() { return uint32_t(be(4)); }

    // The next n bytes (empty, with the error set, when fewer remain).
    std::span<const uint8_t> bytes(size_t n) {
        if (!need(n)) return {};
        std::span<const uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }
    std::string_view chars(size_t n) {
        std::span<const uint8_t> s = bytes(n);
        return {reinterpret_cast<const char*>(s.data()), s.size()};
    }
    void skip(size_t n) { bytes(n); }

    // A reader over the next n bytes, which this reader steps over. Strict:
    // when fewer remain, both fail and the returned reader is empty.
    ByteReader sub(size_t n) {
        std::span<const uint8_t> s = bytes(n);
        ByteReader r(s);
        r.ok_ = ok_;
        return r;
    }
    // Lenient: when fewer remain, this reader fails but the returned one
    // covers what is left and stays unfailed, so a caller can still read a
    // loop that was cut short and tell it apart from a broken one.
    ByteReader take(size_t n) {
        size_t avail = remaining();
        if (n > avail) {
            ByteReader r(data_ + pos_, avail);
            pos_ = size_;
            ok_ = false;
            return r;
        }
        ByteReader r(data_ + pos_, n);
        pos_ += n;
        return r;
    }

private:
    bool need(size_t n) {
        if (ok_ && n <= remaining()) return true;
        ok_ = false;
        pos_ = size_;
        return false;
    }
    uint64_t be(size_t n) {
        if (!need(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
        pos_ += n;
        return v;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace ts
