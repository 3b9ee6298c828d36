// The UTF-8 and UTF-16 rules that the JSON writer, the DVB and ATSC text
// decoders and the user-agent reader all rely on: the boundaries of every
// sequence length, surrogates, and cut input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unicode/utf.h"

namespace {

// Each row is decoded from offset 0, and rows that decode are encoded again and must give back the
// same bytes, so reader and writer are held to the same limits.
TEST(Utf8, SequenceBoundaries) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length;  // 0: malformed
        // Compared just when length is not 0, so the malformed rows put 0 here.
        uint32_t codePoint;
    };
    // Malformed rows sit right next to valid ones. E0 9F BF would give 0x7FF, which fits in two
    // bytes; ED A0 80 would give 0xD800, a surrogate; F4 90 80 80 would give 0x110000, one past
    // the end.
    const Case cases[] = {
        {"ASCII", {0x41}, 1, 0x41},
        {"smallest two bytes", {0xC2, 0x80}, 2, 0x80},
        {"overlong two bytes", {0xC1, 0xBF}, 0, 0},
        {"largest two bytes", {0xDF, 0xBF}, 2, 0x7FF},
        {"overlong three bytes", {0xE0, 0x9F, 0xBF}, 0, 0},
        {"smallest three bytes", {0xE0, 0xA0, 0x80}, 3, 0x800},
        {"last before surrogates", {0xED, 0x9F, 0xBF}, 3, 0xD7FF},
        {"surrogate", {0xED, 0xA0, 0x80}, 0, 0},
        {"largest three bytes", {0xEF, 0xBF, 0xBF}, 3, 0xFFFF},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, 0, 0},
        {"smallest four bytes", {0xF0, 0x90, 0x80, 0x80}, 4, 0x10000},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 4, 0x10FFFF},
        {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0, 0},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 0, 0},
        {"lone continuation", {0x80}, 0, 0},
        {"bad continuation", {0xC3, 0x28}, 0, 0},
        {"cut", {0xE2, 0x82}, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t cp = 0;
        size_t length = unicode::utf8Sequence(c.bytes.data(), c.bytes.size(), 0, cp);
        EXPECT_EQ(length, c.length) << c.name;
        if (length) {
            EXPECT_EQ(cp, c.codePoint) << c.name;
            std::string again;
            unicode::appendUtf8(again, cp);
            EXPECT_EQ(again, std::string(c.bytes.begin(), c.bytes.end())) << c.name;
        }
    }
}

TEST(Utf8, UnencodableBecomesReplacement) {
    // The first and last surrogate, and the first value above 0x10FFFF; EF BF BD is U+FFFD in
    // UTF-8.
    for (uint32_t cp : {0xD800u, 0xDFFFu, 0x110000u}) {
        std::string out;
        unicode::appendUtf8(out, cp);
        EXPECT_EQ(out, "\xEF\xBF\xBD") << cp;
    }
}

TEST(Utf16, PairsAndLoneSurrogates) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> codePoints;
    };
    // Worked pair: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its
    // partner comes back as its own value and the unit after it is still read.
    const Case cases[] = {
        {"BMP", {0x00, 0x41, 0x20, 0xAC}, {0x41, 0x20AC}},
        {"pair", {0xD8, 0x3D, 0xDE, 0x00}, {0x1F600}},
        {"high then no low", {0xD8, 0x3D, 0x00, 0x41}, {0xD83D, 0x41}},
        {"high at the end", {0xD8, 0x3D}, {0xD83D}},
        {"high with half a unit after it", {0xD8, 0x3D, 0xDE}, {0xD83D}},
        {"lone low", {0xDE, 0x00, 0x00, 0x41}, {0xDE00, 0x41}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        // The loop has no step of its own: readUtf16Be moves i. A single byte left at the end
        // stops it.
        for (size_t i = 0; i + 1 < c.bytes.size();) got.push_back(unicode::readUtf16Be(c.bytes.data(), c.bytes.size(), i));
        EXPECT_EQ(got, c.codePoints) << c.name;
    }
}

TEST(Ascii, Printable) {
    // The length is given because the bytes are not all text; 0x7E stays while 0x7F goes.
    EXPECT_EQ(unicode::printableAscii(std::string("e\x1Fn~\x7Fg\xC3", 7)), "en~g");
    EXPECT_TRUE(unicode::isPrintableAscii(' '));
    EXPECT_FALSE(unicode::isPrintableAscii(0x7F));
}

}  // namespace
