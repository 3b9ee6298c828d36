/*
 * Walks a block of typed items and paints its code strings into the canvas. decodeField() reads a
 * type byte, then loads a map table, moves to the next line or hands a string to the reader for
 * its depth, which pulls bits from a StringBits and passes runs to the Painter. One Painter serves
 * the whole block, so the position carries over from string to string, and a map table affects the
 * strings after it. The step budget belongs to the caller and is shared across calls.
 */
#include "subtitles/pixel_data.h"

#include <algorithm>
#include <cstring>

#include "ts/byte_reader.h"

namespace subtitles {
namespace {

enum DataType : uint8_t {
    kTwoBitString = 0x10,
    kFourBitString = 0x11,
    kEightBitString = 0x12,
    kTwoToFourMap = 0x20,
    kTwoToEightMap = 0x21,
    kFourToEightMap = 0x22,
    kEndOfLine = 0xF0,
};

// Reads a pixel-code string most significant bit first from the reader's
// position; bits past the end of the block read as 0, and those zeros spell
// an end of string at every depth, so a cut string always ends.
class StringBits {
public:
    explicit StringBits(const ts::ByteReader& r) : data_(r.here()), size_(r.remaining()) {}
    // n is at most 8, so a code spans at most two bytes.
    uint32_t read(int n) {
        // The bit offset is shifted out at the top and the mask drops what went past 16 bits. At
        // bit 6 with n = 4, bytes 0x03 0xC0 give 0x03C0 << 6 = 0xF000, and >> 12 leaves 15.
        size_t byte = bit_ >> 3;
        uint32_t window = (byteAt(byte) << 8 | byteAt(byte + 1)) << (bit_ & 7);
        bit_ += size_t(n);
        return (window >> (16 - n)) & ((1u << n) - 1);
    }
    // Whole bytes taken, counting a partly read last byte.
    size_t bytesUsed() const { return (bit_ + 7) >> 3; }

private:
    uint32_t byteAt(size_t i) const { return i < size_ ? data_[i] : 0; }

    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
};

class Painter {
public:
    Painter(const Canvas& c, const MapTables& maps, int64_t line, int64_t x, uint64_t& steps)
        : c_(c), maps_(maps), line_(line), x_(x), column_(x), steps_(steps) {}

    bool exhausted() const { return steps_ == 0; }
    void endOfLine() {
        // A field holds every second line; the other field starts one line lower.
        line_ += 2;
        column_ = x_;
    }

    // A run of `count` pixels of a code read at `bits` per pixel.
    void run(uint32_t code, int bits, int64_t count) {
        // Charged even for a run that paints nothing, so a block of off-canvas or zero-length runs
        // still uses up the steps.
        spend(1);
        uint8_t value = translate(code, bits);
        if (line_ >= 0 && line_ < c_.height && count > 0) {
            // Column -3 and count 5 give from = 0 and to = 2: two pixels are stored, while the
            // column still moves on by 5.
            int64_t from = std::max<int64_t>(column_, 0);
            int64_t to = std::min<int64_t>(column_ + count, c_.width);
            if (from < to) {
                uint8_t* at = c_.pixels + line_ * c_.width + from;
                // Most codes are single pixels: no call for those.
                if (to - from == 1) *at = value;
                else std::memset(at, value, size_t(to - from));
                spend(uint64_t(to - from));
            }
        }
        column_ += count;
    }

private:
    // Stops at 0 instead of wrapping. A run that costs more than is left is still painted whole;
    // the loops stop before the next code.
    void spend(uint64_t n) { steps_ -= std::min(steps_, n); }

    uint8_t translate(uint32_t code, int bits) const {
        // Depths 1, 2 and 3 are 2, 4 and 8 bits per pixel; a code narrower than the region goes
        // through a map table.
        if (bits == 2) {
            if (c_.depth == 1) return uint8_t(code);
            return c_.depth == 2 ? maps_.twoToFour[code & 3] : maps_.twoToEight[code & 3];
        }
        if (bits == 4) return c_.depth == 3 ? maps_.fourToEight[code & 15] : uint8_t(code & 15);
        return uint8_t(code);
    }

    const Canvas& c_;
    const MapTables& maps_;
    int64_t line_;
    int64_t x_;
    int64_t column_;
    uint64_t& steps_;
};

// 2-bit/pixel code string. Returns when the end-of-string code is read.
void twoBitString(StringBits& s, Painter& p) {
    while (!p.exhausted()) {
        uint32_t code = s.read(2);
        if (code != 0) {
            p.run(code, 2, 1);
        } else if (s.read(1)) {
            // The length is read in a statement of its own because it precedes the colour in the
            // stream. Bits 00 1 010 11 are a run of 3 + 2 = 5 pixels of code 3.
            uint32_t run = 3 + s.read(3);
            p.run(s.read(2), 2, run);
        } else if (s.read(1)) {
            p.run(0, 2, 1);
        } else {
            switch (s.read(2)) {
                case 0: return;
                case 1: p.run(0, 2, 2); break;
                case 2: {
                    uint32_t run = 12 + s.read(4);
                    p.run(s.read(2), 2, run);
                    break;
                }
                default: {
                    uint32_t run = 29 + s.read(8);
                    p.run(s.read(2), 2, run);
                    break;
                }
            }
        }
    }
}

void fourBitString(StringBits& s, Painter& p) {
    while (!p.exhausted()) {
        uint32_t code = s.read(4);
        if (code != 0) {
            p.run(code, 4, 1);
        } else if (!s.read(1)) {
            uint32_t run = s.read(3);
            if (run == 0) return;
            // Lengths 1 to 7 stand for 3 to 9 pixels; one and two zeros have codes of their own
            // below.
            p.run(0, 4, run + 2);
        } else if (!s.read(1)) {
            uint32_t run = 4 + s.read(2);
            p.run(s.read(4), 4, run);
        } else {
            switch (s.read(2)) {
                case 0: p.run(0, 4, 1); break;
                case 1: p.run(0, 4, 2); break;
                case 2: {
                    uint32_t run = 9 + s.read(4);
                    p.run(s.read(4), 4, run);
                    break;
                }
                default: {
                    uint32_t run = 25 + s.read(8);
                    p.run(s.read(4), 4, run);
                    break;
                }
            }
        }
    }
}

void eightBitString(StringBits& s, Painter& p) {
    while (!p.exhausted()) {
        uint32_t code = s.read(8);
        if (code != 0) {
            p.run(code, 8, 1);
        } else if (!s.read(1)) {
            uint32_t run = s.read(7);
            if (run == 0) return;
            p.run(0, 8, run);
        } else {
            // A length of 0 here paints nothing and does not end the string; the end is length 0
            // with the flag bit clear.
            uint32_t run = s.read(7);
            p.run(s.read(8), 8, run);
        }
    }
}

}  // namespace

void decodeField(std::span<const uint8_t> block, int64_t line, int64_t x, const Canvas& canvas, MapTables& maps,
                 uint64_t& steps) {
    ts::ByteReader r(block);
    Painter painter(canvas, maps, line, x, steps);
    while (!r.empty() && !painter.exhausted()) {
        uint8_t type = r.u8();
        switch (type) {
            case kTwoBitString:
            case kFourBitString:
            case kEightBitString: {
                StringBits bits(r);
                if (type == kTwoBitString) twoBitString(bits, painter);
                if (type == kFourBitString) fourBitString(bits, painter);
                if (type == kEightBitString) eightBitString(bits, painter);
                // StringBits keeps its own position, so the reader is moved here, to the next
                // whole byte. A cut string may have read past the end, hence the cap.
                r.skip(std::min(bits.bytesUsed(), r.remaining()));
                break;
            }
            case kTwoToFourMap: {
                auto table = r.bytes(2);
                if (!r.ok()) return;
                // Two entries per byte, high half first: bytes 0x07 0x8F give 0, 7, 8, 15.
                for (size_t i = 0; i < 4; ++i) maps.twoToFour[i] = uint8_t(table[i / 2] >> (i % 2 ? 0 : 4) & 15);
                break;
            }
            case kTwoToEightMap: {
                auto table = r.bytes(4);
                if (!r.ok()) return;
                std::copy(table.begin(), table.end(), maps.twoToEight.begin());
                break;
            }
            case kFourToEightMap: {
                auto table = r.bytes(16);
                if (!r.ok()) return;
                std::copy(table.begin(), table.end(), maps.fourToEight.begin());
                break;
            }
            case kEndOfLine: painter.endOfLine(); break;
            default: return;  // an unknown data type ends the block
        }
    }
}

}  // namespace subtitles
