/*
 * Turns broadcast text into UTF-8 along two paths. A DVB string names its character table in its
 * first bytes, and decodeDvbText hands the rest to the matching decoder; readDvbText takes the
 * length byte in front of it. An ATSC multiple string structure holds strings by language, built
 * from segments with their own compression and mode, and decodeMultipleString picks one of them.
 * The DVB decoders turn the control code 0x8A, or 0xE08A in two-byte text, into a newline.
 */
#include "text.h"

#include "iso8859.h"
#include "reader.h"

namespace si {

using unicode::utf8Sequence;

namespace {

// ---- single-byte tables ----------------------------------------------------

// Handles the control bytes shared by every single-byte table; true when the
// byte was one of them (and has been dealt with).
bool singleByteControl(std::string& out, uint8_t b) {
    // This drops a plain 0x0A too; in these tables only 0x8A breaks a line.
    if (b < 0x20) return true;
    if (b >= 0x80 && b <= 0x9F) {
        if (b == 0x8A) out += '\n';
        return true;
    }
    return false;
}

void decodeIso8859(std::string& out, int part, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (singleByteControl(out, b)) continue;
        if (b < 0xA0) {
            out += char(b);
            continue;
        }
        // A result of 0 marks a byte without a character in this part; it is left out.
        if (uint16_t cp = iso8859Upper(part, b)) appendUtf8(out, cp);
    }
}

void decodeLatin1(std::string& out, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Latin-1 bytes equal their Unicode code points, so no table is needed.
        if (!singleByteControl(out, p[i])) appendUtf8(out, p[i]);
    }
}

// The default table's bytes from 0xA0 up that differ from Latin-1.
uint32_t defaultHigh(uint8_t b) {
    switch (b) {
        case 0xA4: return 0x0024;
        case 0xA6: return 0x0023;
        case 0xA9: return 0x2018;
        case 0xAA: return 0x201C;
        case 0xAC: return 0x2190;
        case 0xAD: return 0x2191;
        case 0xAE: return 0x2192;
        case 0xAF: return 0x2193;
        case 0xB4: return 0x00D7;
        case 0xB8: return 0x00F7;
        case 0xB9: return 0x2019;
        case 0xBA: return 0x201D;
        case 0xD0: return 0x2015;
        case 0xD1: return 0x00B9;
        case 0xD2: return 0x00AE;
        case 0xD3: return 0x00A9;
        case 0xD4: return 0x2122;
        case 0xD5: return 0x266A;
        case 0xE0: return 0x2126;
        case 0xE1: return 0x00C6;
        case 0xE2: return 0x00D0;
        case 0xE8: return 0x0141;
        case 0xE9: return 0x00D8;
        case 0xEA: return 0x0152;
        case 0xEC: return 0x00DE;
        case 0xF1: return 0x00E6;
        case 0xF3: return 0x00F0;
        case 0xF8: return 0x0142;
        case 0xF9: return 0x00F8;
        case 0xFA: return 0x0153;
        case 0xFB: return 0x00DF;
        case 0xFC: return 0x00FE;
        default: return b;
    }
}

// Combining mark of a non-spacing diacritical byte, or 0.
uint32_t diacritical(uint8_t b) {
    // Indexed from 0xC1: byte 0xC2 gives entry 1, the acute accent U+0301. The zeros at 0xC9 and
    // 0xCC mean no mark, so those bytes are decoded as ordinary characters.
    static constexpr uint16_t kMarks[15] = {
        0x0300, 0x0301, 0x0302, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308,
        0,      0x030A, 0x0327, 0,      0x030B, 0x0328, 0x030C,
    };
    return b >= 0xC1 && b <= 0xCF ? kMarks[b - 0xC1] : 0;
}

// The table of EN 300 468 figure A.1 (ISO/IEC 6937 based). A diacritical
// mark precedes its letter on the wire; Unicode wants the letter first.
void decodeDefault(std::string& out, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (singleByteControl(out, b)) continue;
        if (b < 0xA0) {
            out += char(b);
            continue;
        }
        uint32_t mark = diacritical(b);
        // Bytes C2 65 come out as "e" followed by U+0301, two code points that are not composed
        // into one. A mark in the last position has no letter to join and falls through to
        // defaultHigh.
        if (mark && i + 1 < n) {
            uint8_t next = p[++i];
            appendUtf8(out, next >= 0x80 ? defaultHigh(next) : next);
            appendUtf8(out, mark);
            continue;
        }
        appendUtf8(out, defaultHigh(b));
    }
}

// The same UTF-16 reading as ATSC's mode 0x3F; only the controls differ:
// here the private-use units 0xE080-0xE09F are the DVB control codes.
void decodeUcs2(std::string& out, const uint8_t* p, size_t n) {
    // readUtf16Be advances i, hence no step in the loop header. An odd last byte is ignored.
    for (size_t i = 0; i + 1 < n;) {
        uint32_t u = unicode::readUtf16Be(p, n, i);
        if (u >= 0xE080 && u <= 0xE09F) {
            if (u == 0xE08A) out += '\n';
            continue;
        }
        appendUtf8(out, u);
    }
}

// ---- UTF-8 -----------------------------------------------------------------

// True when every sequence is well formed and at least one is multi-byte.
bool isMultiByteUtf8(const uint8_t* p, size_t n) {
    bool multi = false;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp;
        size_t len = utf8Sequence(p, n, i, cp);
        if (!len) return false;
        multi = true;
        i += len;
    }
    // Plain ASCII gives false, which leaves it to the ordinary byte mode in decodeSegment.
    return multi;
}

}  // namespace

// Decodes UTF-8 without ever rejecting the whole string. A malformed sequence costs one byte and
// decoding resumes at the next, so 41 FF 42 gives "A", U+FFFD, "B".
std::string decodeUtf8Validated(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        uint8_t b = p[i];
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        uint32_t cp;
        size_t len = utf8Sequence(p, n, i, cp);
        if (!len) {
            // A stray byte from 0x80 to 0x9F is taken as a DVB control code: 0x8A is a newline,
            // the others vanish. Only higher bytes become U+FFFD.
            if (b == 0x8A)
                out += '\n';
            else if (b > 0x9F)
                out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        i += len;
        // The same controls in well-formed UTF-8: C2 8A decodes to U+008A and becomes a newline.
        if (cp >= 0x80 && cp <= 0x9F) {
            if (cp == 0x8A) out += '\n';
            continue;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string decodeDvbText(const uint8_t* p, size_t n, bool* compressed) {
    std::string out;
    if (!p || n == 0) return out;
    uint8_t b0 = p[0];
    // No selector is present, so the first byte is already text and must be decoded too.
    if (b0 >= 0x20) {
        decodeDefault(out, p, n);
    } else if (b0 >= 0x01 && b0 <= 0x0B) {
        // Selector 0x01 means ISO 8859-5 and 0x0B means 8859-15. A part without a table is read as
        // Latin-1.
        int part = b0 + 4;
        if (iso8859HasPart(part))
            decodeIso8859(out, part, p + 1, n - 1);
        else
            decodeLatin1(out, p + 1, n - 1);
    } else if (b0 == 0x10 && n >= 3) {
        // Bytes 10 00 02 select ISO 8859-2. With fewer than three bytes the selector is cut short,
        // and the last branch handles the string.
        int part = p[1] << 8 | p[2];
        if (part == 0)
            decodeDefault(out, p + 3, n - 3);
        else if (iso8859HasPart(part))
            decodeIso8859(out, part, p + 3, n - 3);
        else
            decodeLatin1(out, p + 3, n - 3);
    } else if (b0 == 0x11) {
        decodeUcs2(out, p + 1, n - 1);
    } else if (b0 == 0x15) {
        out = decodeUtf8Validated(p + 1, n - 1);
    } else if (b0 == 0x1F) {
        // Compressed text yields an empty string. The flag is only ever set here, so the caller
        // must clear it beforehand.
        if (compressed) *compressed = true;
    } else {
        decodeDefault(out, p + 1, n - 1);
    }
    return out;
}

std::optional<std::string> readDvbText(Reader& r, bool* compressed) {
    size_t length = r.u8();
    // nullopt means the length byte is missing or overruns the data; a length of 0 is valid and
    // gives an empty string.
    if (!r.ok() || length > r.remaining()) return std::nullopt;
    Reader text = r.take(length);
    return decodeDvbText(text.here(), text.size(), compressed);
}

// ---- ATSC multiple string structure ----------------------------------------

namespace {

// Unlike the DVB decoders, this also drops 0x7F, and no code becomes a newline.
bool droppedAtsc(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool isByteMode(uint8_t mode) {
    return mode <= 0x06 || (mode >= 0x09 && mode <= 0x10) || (mode >= 0x20 && mode <= 0x27) ||
           (mode >= 0x30 && mode <= 0x33);
}

void decodeUtf16(std::string& out, const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 1 < n;) {
        uint32_t u = unicode::readUtf16Be(p, n, i);
        if (!droppedAtsc(u)) appendUtf8(out, u);
    }
}

// Decodes one segment into out; false when it could not be decoded.
bool decodeSegment(std::string& out, uint8_t compression, uint8_t mode, const uint8_t* p, size_t n) {
    if (compression != 0) return false;
    // Tried before the byte mode, which would read C3 A9 as two Latin-1 characters instead of "é".
    if (mode == 0x00 && isMultiByteUtf8(p, n)) {
        out += decodeUtf8Validated(p, n);
        return true;
    }
    if (isByteMode(mode)) {
        for (size_t i = 0; i < n; ++i) {
            // The mode is the high byte of the code point: mode 0x04 with byte 0x10 gives U+0410.
            uint32_t cp = uint32_t(mode) << 8 | p[i];
            if (!droppedAtsc(cp)) appendUtf8(out, cp);
        }
        return true;
    }
    if (mode == 0x3F) {
        decodeUtf16(out, p, n);
        return true;
    }
    return false;
}

}  // namespace

MultipleString decodeMultipleString(const uint8_t* bytes, size_t length) {
    MultipleString result;
    // A null pointer becomes an empty reader, so the loop does not run and the result stays empty.
    Reader r(bytes, bytes ? length : 0);
    int strings = r.u8();
    bool haveResult = false;
    // Keeps the first string unless a later one is the first in English; trailing spaces are
    // trimmed either way.
    auto choose = [&](std::string lang, std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!haveResult || (lang == "eng" && result.lang != "eng")) {
            result.lang = std::move(lang);
            result.text = std::move(text);
            haveResult = true;
        }
    };
    for (int s = 0; s < strings && r.ok(); ++s) {
        std::string lang = unicode::printableAscii(r.chars(3));
        int segments = r.u8();
        if (!r.ok()) break;
        std::string text;
        bool cut = false;
        for (int g = 0; g < segments; ++g) {
            uint8_t compression = r.u8();
            uint8_t mode = r.u8();
            size_t count = r.u8();
            Reader body = r.take(count);
            if (!r.ok()) {
                // Text from the segments before the cut is still offered to choose, but parsing
                // ends, since the start of the next string is unknown.
                cut = true;
                break;
            }
            // A segment that cannot be decoded is counted and left out; its neighbours are still
            // joined.
            if (!decodeSegment(text, compression, mode, body.here(), body.size())) ++result.skipped;
        }
        choose(std::move(lang), std::move(text));
        if (cut) break;
    }
    return result;
}

}  // namespace si
