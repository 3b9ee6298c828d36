// Broadcast text to UTF-8: DVB strings with their character-table selector
// and ATSC multiple string structures. Every routine reads only the
// [bytes, bytes + length) range it is given; a null pointer with length 0 is
// an empty input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ts/byte_reader.h"
#include "unicode/utf.h"

namespace si {

// Appends one code point as UTF-8; surrogates and values above 0x10FFFF
// become U+FFFD.
using unicode::appendUtf8;

// DVB text. When `compressed` is given it is set to true for a string with
// the compressed-text selector (0x1F), which yields no text.
std::string decodeDvbText(const uint8_t* bytes, size_t length, bool* compressed = nullptr);

// A DVB string preceded by its length byte, read from r; nullopt when the
// length byte is missing or the string does not fit in what r has left.
std::optional<std::string> readDvbText(ts::ByteReader& r, bool* compressed = nullptr);

// UTF-8 that is checked sequence by sequence: a bad or cut sequence costs one
// byte and leaves U+FFFD; C1 controls are dropped except U+008A (a newline).
std::string decodeUtf8Validated(const uint8_t* bytes, size_t length);

struct MultipleString {
    std::string lang;  // up to 3 printable characters
    std::string text;
    int32_t skipped = 0;  // segments that could not be decoded
};
MultipleString decodeMultipleString(const uint8_t* bytes, size_t length);

}  // namespace si
