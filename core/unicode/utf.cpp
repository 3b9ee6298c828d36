/*
 * Converts between code points and UTF-8. The encoder replaces what it cannot represent, while the
 * decoder returns 0 and leaves the reaction to its caller.
 */
#include "unicode/utf.h"

namespace unicode {

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || isSurrogate(cp)) cp = kReplacement;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example U+20AC becomes E2 82 AC.
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

size_t utf8Sequence(const uint8_t* p, size_t n, size_t i, uint32_t& cp) {
    uint8_t b = p[i];
    size_t len;
    if (b < 0x80) {
        cp = b;
        // C0 and C1 are left out because they could only begin overlong forms, so two-byte
        // sequences need no range check later.
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, which keeps the loop inside n.
    if (n - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // E0 80 80 decodes to 0 and is refused here as overlong; F4 90 80 80 gives 0x110000 and fails
    // the last test.
    if (len == 3 && cp < 0x800) return 0;
    if (isSurrogate(cp)) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

std::string printableAscii(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (isPrintableAscii(uint8_t(c))) out += c;
    }
    return out;
}

}  // namespace unicode
