// DVB and ATSC text: one table of cases per character-table selector, and
// the ATSC multiple string structure.
#include <gtest/gtest.h>

#include "hex.h"
#include "text.h"

namespace {

// Cases are written in hex because the input may hold zero bytes and selectors. The length is
// passed on explicitly, so a zero does not end the text.
std::string dvb(const std::string& hexBytes, bool* compressed = nullptr) {
    std::string b = kvtest::unhex(hexBytes);
    return si::decodeDvbText(reinterpret_cast<const uint8_t*>(b.data()), b.size(), compressed);
}

// The expected text is an ordinary C string and so cannot contain a zero byte.
struct TextCase {
    const char* name;
    const char* input;  // hex
    const char* utf8;
};

// Compares hex with hex so that a failure shows the exact bytes, and also checks that no ordinary
// text is reported as compressed.
void expectAll(const char* table, std::initializer_list<TextCase> cases) {
    for (const TextCase& c : cases) {
        bool compressed = false;
        EXPECT_EQ(kvtest::hex(dvb(c.input, &compressed)), kvtest::hex(c.utf8)) << table << ": " << c.name;
        EXPECT_FALSE(compressed) << c.name;
    }
}

// Text whose first byte is 0x20 or more uses the default table. There a mark precedes its letter,
// whereas Unicode puts it after: c2 65 becomes e followed by U+0301. A mark with no letter left to
// join is kept as the character of its byte value.
TEST(DvbText, DefaultTable) {
    expectAll("default", {
        {"ascii", "48656c6c6f", "Hello"},
        {"diacritical mark follows its letter", "c265", "e\xcc\x81"},
        {"mark before a high byte", "c8e9", "\xc3\x98\xcc\x88"},
        {"mark as the last byte", "41c2", "A\xc3\x82"},
        {"0xC9 and 0xCC are not marks", "c941", "\xc3\x89" "A"},
        {"high-byte mapping", "a4a6d5e0fcb4", "$#\xe2\x99\xaa\xe2\x84\xa6\xc3\xbe\xc3\x97"},
        {"other high bytes keep their value", "a3", "\xc2\xa3"},
        {"CR/LF control becomes a newline", "418a42", "A\nB"},
        {"other C1 controls and C0 bytes are dropped", "41868009871f42", "AB"},
        {"0x7F is kept", "7f", "\x7f"},
        {"unknown selector below 0x20 is skipped", "1241", "A"},
        {"0x10 too short for a part number", "1041", "A"},
        {"0x10 part 0 is the default table", "100000c265", "e\xcc\x81"},
        {"empty", "", ""},
    });
}

// The one-byte selectors here name a part four above their value, so 0x01 is part 5 and 0x0B is
// part 15. Selector 0x10 is followed by a two-byte part number, as in 10 00 02 for part 2.
TEST(DvbText, Iso8859Parts) {
    expectAll("8859", {
        {"0x01 is part 5", "01b0", "\xd0\x90"},
        {"0x05 is part 9", "05c0", "\xc3\x80"},
        {"0x07 is part 11; undefined positions are dropped", "07a1db", "\xe0\xb8\x81"},
        {"0x08 names part 12, which does not exist: Latin-1", "08e9", "\xc3\xa9"},
        {"0x0B is part 15", "0ba4", "\xe2\x82\xac"},
        {"controls in a part", "058a869f41", "\nA"},
        {"0x10 with part 2", "100002a1", "\xc4\x84"},
        {"0x10 with part 16", "100010a4", "\xe2\x82\xac"},
        {"0x10 with part 1 is Latin-1", "100001e9", "\xc3\xa9"},
        {"0x10 with part 12 is Latin-1", "10000ce9", "\xc3\xa9"},
        {"0x10 above 16 is Latin-1", "100011e98a", "\xc3\xa9\n"},
    });
}

// Units after 0x11 are big-endian. The pair d83d de00 combines to 0x10000 + 0x3D * 0x400 + 0x200 =
// U+1F600, while half a pair becomes U+FFFD. Control codes sit at U+E080 and up here, so e08a is
// the newline.
TEST(DvbText, Ucs2) {
    expectAll("ucs2", {
        {"basic", "1100410410", "A\xd0\x90"},
        {"CR/LF unit", "11e08a", "\n"},
        {"other control units dropped", "11e0860041", "A"},
        {"surrogate pair", "11d83dde00", "\xf0\x9f\x98\x80"},
        {"lone surrogate", "11d8000041", "\xef\xbf\xbd" "A"},
        {"odd byte at the end is ignored", "11004142", "A"},
    });
}

// Malformed input is replaced and decoding goes on, as the B after 0xFF shows. The number of
// replacements depends on the error: the overlong form gives one, the encoded surrogate two. A tab
// survives here, although the default table drops such bytes.
TEST(DvbText, Utf8) {
    expectAll("utf8", {
        {"valid", "15c3a9", "\xc3\xa9"},
        {"0xFF", "1541ff42", "A\xef\xbf\xbd" "B"},
        {"U+0086 dropped, U+008A newline", "15c286c28a", "\n"},
        {"C1 bytes in lead position", "15858a41", "\nA"},
        {"overlong three bytes", "15e08080", "\xef\xbf\xbd"},
        {"encoded surrogate", "15eda080", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "15f4908080", "\xef\xbf\xbd"},
        {"cut sequence", "15e282", "\xef\xbf\xbd"},
        {"four bytes", "15f09f9880", "\xf0\x9f\x98\x80"},
        {"C0 controls kept", "150941", "\tA"},
    });
}

TEST(DvbText, CompressedSelector) {
    bool compressed = false;
    // The bytes after the 0x1F selector are not decoded; the empty result and the flag together
    // tell compressed text from text that is simply empty.
    EXPECT_EQ(dvb("1f0102", &compressed), "");
    EXPECT_TRUE(compressed);
    EXPECT_EQ(dvb("1f0102"), "");  // no flag to set
}

// The values sit on the borders between lengths: 0x7FF is the last to fit two bytes, 0xFFFF the
// last for three and 0x10FFFF the last for four. Surrogates and larger values come out as U+FFFD,
// ef bf bd.
TEST(Utf8, AppendReplacesWhatIsNoCodePoint) {
    struct {
        uint32_t cp;
        const char* utf8;
    } cases[] = {
        {0x41, "41"},         {0x7FF, "dfbf"},     {0x800, "e0a080"},  {0xFFFF, "efbfbf"},
        {0x10000, "f0908080"}, {0x10FFFF, "f48fbfbf"}, {0x110000, "efbfbd"}, {0xD800, "efbfbd"},
        {0xDFFF, "efbfbd"},
    };
    for (const auto& c : cases) {
        // The function appends, so each case needs its own empty string.
        std::string out;
        si::appendUtf8(out, c.cp);
        EXPECT_EQ(kvtest::hex(out), c.utf8) << std::hex << c.cp;
    }
}

// ---- ATSC ------------------------------------------------------------------

std::string segment(uint8_t compression, uint8_t mode, const std::string& bytes) {
    // The byte count takes a single byte, so a segment built here can hold at most 255 bytes.
    return std::string{char(compression), char(mode), char(bytes.size())} + bytes;
}

std::string atscString(const std::string& lang, std::initializer_list<std::string> segments) {
    // The language has no length field and is expected to be three bytes; another length would
    // shift the segment count after it.
    std::string s = lang + char(segments.size());
    for (const std::string& g : segments) s += g;
    return s;
}

std::string mss(std::initializer_list<std::string> strings) {
    // Parentheses matter here: they make one character holding the count, where braces would make
    // a string of two characters.
    std::string s(1, char(strings.size()));
    for (const std::string& t : strings) s += t;
    return s;
}

// The language rule is that an English string replaces an earlier one in another language, and
// otherwise the first string stays. Skipped counts segments that could not be decoded, while plain
// neighbours still contribute text. In the cut case the header promises nine bytes but three
// follow, so reading stops there, the English text is kept and nothing counts as skipped.
TEST(AtscText, MultipleStringStructure) {
    struct Case {
        const char* name;
        std::string input;
        const char* lang;
        const char* text;
        int skipped;
    } cases[] = {
        {"plain, trailing spaces removed", mss({atscString("eng", {segment(0, 0, "News  ")})}), "eng", "News", 0},
        {"segments are concatenated",
         mss({atscString("eng", {segment(0, 0, "Ev"), segment(0, 0, "ening")})}), "eng", "Evening", 0},
        {"compressed segment skipped, plain kept",
         mss({atscString("eng", {segment(1, 0, "\x12\x34"), segment(0, 0, "Film")})}), "eng", "Film", 1},
        {"unknown mode skipped", mss({atscString("eng", {segment(0, 0x07, "x"), segment(0, 0, "A")})}), "eng", "A", 1},
        {"spa then eng: eng wins",
         mss({atscString("spa", {segment(0, 0, "Hola")}), atscString("eng", {segment(0, 0, "Hello")})}), "eng",
         "Hello", 0},
        {"eng then spa: the first stays",
         mss({atscString("eng", {segment(0, 0, "Hello")}), atscString("spa", {segment(0, 0, "Hola")})}), "eng",
         "Hello", 0},
        {"fra then spa: the first stays",
         mss({atscString("fra", {segment(0, 0, "Salut")}), atscString("spa", {segment(0, 0, "Hola")})}), "fra",
         "Salut", 0},
        {"mode 0 with UTF-8", mss({atscString("eng", {segment(0, 0, "caf\xc3\xa9")})}), "eng", "caf\xc3\xa9", 0},
        {"mode 0 Latin-1 byte", mss({atscString("eng", {segment(0, 0, "caf\xe9")})}), "eng", "caf\xc3\xa9", 0},
        {"mode 0 controls dropped", mss({atscString("eng", {segment(0, 0, "A\x01\x7f\x85" "B")})}), "eng", "AB", 0},
        {"mode 0x01 page", mss({atscString("eng", {segment(0, 0x01, "\x10")})}), "eng", "\xc4\x90", 0},
        {"mode 0x3F UTF-16",
         mss({atscString("eng", {segment(0, 0x3F, std::string("\x00\x41\xd8\x3d\xde\x00\x00\x0a", 8))})}), "eng",
         "A\xf0\x9f\x98\x80", 0},
        {"language keeps printable bytes", mss({atscString(std::string("e\x01g", 3), {segment(0, 0, "A")})}), "eg",
         "A", 0},
        {"no strings", mss({}), "", "", 0},
        {"a cut segment ends the structure",
         mss({atscString("eng", {segment(0, 0, "Hi")}), "spa\x01" + std::string("\x00\x00\x09" "abc", 6)}), "eng", "Hi",
         0},
        {"empty input", "", "", "", 0},
    };
    for (const Case& c : cases) {
        // The size comes from the std::string, which lets inputs with zero bytes through whole,
        // such as the eight-byte UTF-16 case.
        si::MultipleString m =
            si::decodeMultipleString(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(m.lang, c.lang) << c.name;
        EXPECT_EQ(kvtest::hex(m.text), kvtest::hex(c.text)) << c.name;
        EXPECT_EQ(m.skipped, c.skipped) << c.name;
    }
}

}  // namespace
