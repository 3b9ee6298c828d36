// Byte-level pieces shared by the pull reader and the parser, so that both
// read numbers, escapes and the number token alike.
#pragma once

#include <string>
#include <string_view>

namespace json {

// The bytes that make up a number token (its longest run is taken).
inline bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

inline int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where the plain run of a string's bytes that starts at `from` ends: the
// first quote or backslash at or after it, or s.size(). Sixteen bytes at a
// time where the CPU has SSE2 (every x86-64), else as the portable one.
size_t plainRunEnd(std::string_view s, size_t from) noexcept;
// The same eight bytes at a time in a 64-bit word, for any CPU.
size_t plainRunEndPortable(std::string_view s, size_t from) noexcept;

// The escape whose four hex digits start at `pos` (its "\\u" already read),
// appended to `out` as UTF-8; a high surrogate takes a following "\\u" escape
// of a low one as its pair, and a surrogate left unpaired becomes U+FFFD.
// False, with `pos` on the four digits that are not hex, for a bad escape.
bool readUnicodeEscape(std::string_view s, size_t& pos, std::string& out);

// The escape whose letter is at `pos` (its backslash already read),
// appended to `out` with `pos` past it. On failure, the reason ("bad
// escape" at the end of the text, "bad \\u escape") with `pos` where it is
// reported; nullptr otherwise.
const char* readEscape(std::string_view s, size_t& pos, std::string& out);

// The number token as std::stod reads it: the longest prefix that strtod
// converts; std::invalid_argument("stod") when there is none and
// std::out_of_range("stod") when strtod reports ERANGE. Plain decimals
// (at most 19 digits whose value stays below 2^53, a power of ten of at
// most 22) are converted exactly without strtod: both operands are exact
// doubles and one IEEE division or multiplication rounds correctly, as
// strtod does.
double toDouble(std::string_view token);

// The same through strtod alone; the yardstick for the shortcut above.
double toDoubleStrtod(std::string_view token);

}  // namespace json
