/*
 * Encodes and decodes base64 in two alphabets through one shared encoder and decoder. The reverse
 * tables are built at compile time from the same alphabet strings the encoder uses, so the two
 * directions cannot drift apart. The public functions choose alphabet and padding; base64Decode
 * strips the padding before it calls the common decoder.
 */
#include "rpc/base64url.h"

#include <array>
#include <cstdint>

namespace rpc {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeReverse(const char* alphabet) {
    std::array<int8_t, 256> t{};
    // -1 marks bytes outside the alphabet, since 0 is the valid value of 'A'.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kUrlReverse = makeReverse(kUrlAlphabet);
constexpr std::array<int8_t, 256> kStdReverse = makeReverse(kStdAlphabet);

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t left = bytes.size() - i;
    // One byte fills two characters, the second with four zero bits at its end: "f" (0x66) gives
    // 25 and 32, so "Zg", or "Zg==" when padded.
    if (left == 1) {
        uint32_t v = at(i) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (left == 2) {
        uint32_t v = at(i) << 16 | at(i + 1) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

bool decode(std::string_view text, const std::array<int8_t, 256>& reverse, std::string& out) {
    out.clear();
    // A lone last character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return false;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        int8_t v = reverse[static_cast<unsigned char>(ch)];
        // The bytes decoded so far stay in out, so callers must not use it after false.
        if (v < 0) return false;
        // Bits already written out drift off the top of acc; at most the low 12 still matter.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits (0, 2 or 4) must be zero for the text to be canonical.
    return (acc & ((1u << bits) - 1)) == 0;
}

}  // namespace

std::string base64urlEncode(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }

bool base64urlDecode(std::string_view text, std::string& out) { return decode(text, kUrlReverse, out); }

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStdAlphabet, true); }

bool base64Decode(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    // A third '=' stays in the text and is refused by the table: "Z===" becomes "Z=".
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decode(text.substr(0, text.size() - padding), kStdReverse, out);
}

}  // namespace rpc
