/*
 * Converts between base64 text and bytes. Decoding looks each character up in a 256-entry table
 * built on first use and shifts its six bits into an accumulator, which gives up a byte whenever
 * eight bits are ready. Encoding grows the output string once to its final size and then fills it
 * by pointer.
 */
#include "subtitles/base64.h"

#include <array>

namespace subtitles {
namespace {

constexpr int8_t kSkip = -1;

const std::array<int8_t, 256>& decodeTable() {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(kSkip);
        for (int i = 0; i < 26; ++i) {
            t['A' + i] = int8_t(i);
            t['a' + i] = int8_t(26 + i);
        }
        for (int i = 0; i < 10; ++i) t['0' + i] = int8_t(52 + i);
        t['+'] = t['-'] = 62;
        t['/'] = t['_'] = 63;
        return t;
    }();
    return table;
}

}  // namespace

std::vector<uint8_t> decodeLenientBase64(std::string_view text) {
    const auto& table = decodeTable();
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int8_t v = table[static_cast<uint8_t>(c)];
        if (v == kSkip) continue;
        // Fewer than 8 bits wait between characters, so the mask drops only bits already output.
        // For "TWE" (19, 22, 4), W brings 12 bits, 0x4D goes out and 4 stay; E makes 10, 0x61 goes
        // out and the last 2 are dropped.
        bits = (bits << 6 | uint32_t(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(bits >> count));
        }
    }
    return out;
}

void appendBase64(std::string& out, std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Written into place: bitmaps of megabytes pass through here.
    size_t at = out.size();
    out.resize(at + (bytes.size() + 2) / 3 * 4);
    // Taken only after the resize, which may move the string's storage.
    char* p = out.data() + at;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, p += 4) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        p[0] = kAlphabet[v >> 18];
        p[1] = kAlphabet[v >> 12 & 63];
        p[2] = kAlphabet[v >> 6 & 63];
        p[3] = kAlphabet[v & 63];
    }
    size_t left = bytes.size() - i;
    if (left) {
        // A lone last byte 0x4D becomes "TQ==".
        uint32_t v = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        p[0] = kAlphabet[v >> 18];
        p[1] = kAlphabet[v >> 12 & 63];
        p[2] = left == 2 ? kAlphabet[v >> 6 & 63] : '=';
        p[3] = '=';
    }
}

std::string encodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

}  // namespace subtitles
