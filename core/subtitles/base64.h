// Base64 as the decoding sessions use it: a lenient decoder for the stream
// bytes that clients send (both alphabets of RFC 4648 at once, anything else
// skipped), and the standard padded encoder for the bitmaps they get back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace subtitles {

// "+" and "-" both stand for 62, "/" and "_" both for 63; every other
// character outside the alphabet (padding and white space included) is
// skipped. Bits left over after the last whole byte are dropped. Never fails.
std::vector<uint8_t> decodeLenientBase64(std::string_view text);

// RFC 4648 section 4: standard alphabet, "=" padding, no line breaks.
std::string encodeBase64(std::span<const uint8_t> bytes);
void appendBase64(std::string& out, std::span<const uint8_t> bytes);

}  // namespace subtitles
