/*
 * Checks, byte for byte, the text written by the JSON writer's free append functions and by its
 * Writer class. Number formats, fixed decimals and escaping run as tables, with a fresh output
 * string for each row because the functions append to what is there. The separator and non-finite
 * tests instead make several calls into one output and compare the whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/writer.h"

namespace {

// Whole numbers below 1e15 in magnitude come out in full from appendNumber; other values get six
// significant digits, so 1234567.5 gives 1.23457e+06. appendRoundTrip keeps enough digits to read
// the same double back. Both write -0.0 as 0.
TEST(JsonWriter, NumberFormats) {
    struct Case {
        double x;
        const char* number;
        const char* roundTrip;
    } cases[] = {
        {3.0, "3", "3"},
        {-0.0, "0", "0"},
        {1e15, "1e+15", "1000000000000000"},
        {999999999999999.0, "999999999999999", "999999999999999"},
        {-999999999999999.0, "-999999999999999", "-999999999999999"},
        {0.1, "0.1", "0.1"},
        {1.0 / 3, "0.333333", "0.3333333333333333"},
        {2.5, "2.5", "2.5"},
        {1234567.5, "1.23457e+06", "1234567.5"},
        {1e21, "1e+21", "1000000000000000000000"},
        {1e-7, "1e-07", "0.0000001"},
        {1e-25, "1e-25", "1e-25"},
        {-1e300, "-1e+300", "-1e+300"},
    };
    for (const auto& c : cases) {
        std::string n, r;
        json::appendNumber(n, c.x);
        json::appendRoundTrip(r, c.x);
        EXPECT_EQ(n, c.number) << c.x;
        EXPECT_EQ(r, c.roundTrip) << c.x;
    }
}

// The value is rounded to p decimals first and trimmed afterwards: -0.04 with one decimal becomes
// -0.0, then 0. Zeros before the point stay, as in 27500.
TEST(JsonWriter, FixedTrimsZerosPointAndNegativeZero) {
    struct Case {
        int p;
        double x;
        const char* out;
    } cases[] = {
        {3, 2.5, "2.5"}, {2, 2.0, "2"},     {1, -0.04, "0"},      {1, 27500.0, "27500"},
        {1, 6875.5, "6875.5"}, {0, 100.0, "100"}, {0, -0.4, "0"}, {2, -1.5, "-1.5"},
        {6, 0.0, "0"},
    };
    for (const auto& c : cases) {
        std::string s;
        json::appendFixed(s, c.p, c.x);
        EXPECT_EQ(s, c.out) << c.p << " " << c.x;
    }
    std::string big;  // longer than any fixed buffer
    json::appendFixed(big, 1, 1e300);
    // 1e300 has 301 digits before the point; the single decimal is a zero and goes, with its
    // point.
    EXPECT_EQ(big.size(), 301u);
    EXPECT_EQ(big.substr(0, 4), "1000");
}

// A broken sequence gives one U+FFFD for each bad byte, and reading resumes at the next byte: in
// C3 28 only C3 is replaced and "(" survives. Surrogates, overlong forms and values above U+10FFFF
// count as broken.
TEST(JsonWriter, EscapingRepairsInvalidUtf8ByteByByte) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xC3\x28", "\xEF\xBF\xBD("},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("\x01\x1B\x08\x7F/", 5), "\\u0001\\u001b\\u0008\x7F/"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\t\n\r\"\\", "\\t\\n\\r\\\"\\\\"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string s;
        json::appendEscaped(s, c.in);
        EXPECT_EQ(s, c.out);
    }
}

TEST(JsonWriter, SeparatorsFollowContainersAndKeys) {
    json::Writer w;
    w.beginObject();
    w.key("a");
    w.number(1);
    w.key("b");
    w.beginArray();
    w.boolean(true);
    w.null();
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.endArray();
    w.key("c");
    w.fixed(2, 2.25);
    w.endObject();
    EXPECT_EQ(w.text(), "{\"a\":1,\"b\":[true,null,{},[]],\"c\":2.25}");

    json::Writer top;  // top-level values simply follow each other
    top.number(1);
    top.string("x");
    EXPECT_EQ(top.text(), "1\"x\"");
}

// JSON has no infinity or NaN, so both number functions write null.
TEST(JsonWriter, NonFiniteNumbersStayValidJson) {
    std::string s;
    json::appendNumber(s, std::numeric_limits<double>::infinity());
    json::appendRoundTrip(s, std::nan(""));
    EXPECT_EQ(s, "nullnull");
}

}  // namespace
