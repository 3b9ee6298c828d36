// The Unicode arithmetic that korvane-core and korvane-si share: UTF-8
// encoding and the well-formedness rule of RFC 3629, UTF-16 surrogate pairs,
// and the printable-ASCII test. What each decoder does with a bad sequence
// or a control character is its own rule and stays with it; these helpers
// only tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace unicode {

inline constexpr uint32_t kReplacement = 0xFFFD;

inline bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The code point of a high and a low surrogate.
inline uint32_t combineSurrogates(uint32_t high, uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends one code point as UTF-8; surrogates and values above 0x10FFFF
// become U+FFFD.
void appendUtf8(std::string& out, uint32_t codePoint);

// The length of the well-formed UTF-8 sequence that starts at p[i] (with i
// below n), with its code point in `codePoint`; 0 when the sequence is
// malformed (overlong, a surrogate, above U+10FFFF) or cut by n. A byte
// below 0x80 is a sequence of 1.
size_t utf8Sequence(const uint8_t* p, size_t n, size_t i, uint32_t& codePoint);

// One code point of big-endian UTF-16 at p[i] (with i + 1 below n): a high
// surrogate followed by a low one is read as their pair, anything else as
// the unit itself (so a lone surrogate comes back as it is). Advances i past
// what it read.
inline uint32_t readUtf16Be(const uint8_t* p, size_t n, size_t& i) {
    uint32_t u = uint32_t(p[i]) << 8 | p[i + 1];
    i += 2;
    if (isHighSurrogate(u) && i + 1 < n) {
        uint32_t low = uint32_t(p[i]) << 8 | p[i + 1];
        if (isLowSurrogate(low)) {
            i += 2;
            return combineSurrogates(u, low);
        }
    }
    return u;
}

// 0x20-0x7E.
inline bool isPrintableAscii(uint32_t c) { return c >= 0x20 && c <= 0x7E; }
// The bytes of s that are printable ASCII, in order.
std::string printableAscii(std::string_view s);

}  // namespace unicode
