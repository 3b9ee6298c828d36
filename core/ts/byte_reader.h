// A bounded big-endian reader over outside bytes. It knows where its input
// ends; a read past that end returns zeros, moves the position to the end and
// sets a sticky error, so a parser can be written as a straight list of reads
// and test ok() once (or whenever a failed read must end a loop early).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ts {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    bool ok() const { return ok_; }
    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }

    uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                     uint32_t(data_[pos_ + 2]) << 8 | uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    // The next n bytes as a range (empty, with the error set, when fewer remain).
    std::span<const uint8_t> bytes(size_t n) {
        if (!need(n)) return {};
        std::span<const uint8_t> s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    void skip(size_t n) { bytes(n); }
    // A reader over the next n bytes, which this reader steps over. When fewer
    // remain, both readers fail and the returned one is empty.
    ByteReader sub(size_t n) {
        ByteReader r(bytes(n));
        r.ok_ = ok_;
        return r;
    }

private:
    bool need(size_t n) {
        if (ok_ && n <= remaining()) return true;
        ok_ = false;
        pos_ = data_.size();
        return false;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace ts
