/*
 * Checks json::parse through what a caller can observe: the text a json::Writer gives back, the
 * exception thrown, or the fields of the resulting Value. Tables of input and expected text drive
 * the larger tests through roundTrip() and failureOf(), so a new case is usually one more row.
 * Bracket runs from nested() and wrap() probe the depth limit of 64 from both sides.
 * json::parseObjectMembers is tested here too, and its failing rows are also run through parse()
 * to keep the two in agreement.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "json/value.h"
#include "json/writer.h"

namespace {

std::string roundTrip(const std::string& text) {
    json::Writer w;
    w.value(json::parse(text));
    return w.text();
}

// Catches runtime_error only, the type that carries the "json: ..." messages. The number errors,
// invalid_argument and out_of_range, derive from logic_error and would escape from here, so they
// are tested with EXPECT_THROW instead.
std::string failureOf(const std::string& text) {
    try {
        json::parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Differs from every expected message, so a text that parses when it should fail shows up as a
    // clear mismatch.
    return "(parsed)";
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// open + inner + close, built by appending (GCC 12 at -O3 misreads the
// operator+ chain as an overlapping copy).
std::string wrap(std::string open, const std::string& inner, const char* close) {
    open += inner;
    open += close;
    return open;
}

TEST(JsonParse, AcceptedTextsReadBackInCanonicalForm) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        {" \t\r\n[ 1 , 2 ] ", "[1,2]"},
        {"{\"op\":2} trailing", "{\"op\":2}"},
        {"1-2", "1"},
        {"01", "1"},
        {".5", "0.5"},
        {"+3", "3"},
        {"1.2.3", "1.2"},
        {"-0", "0"},
        {"[true,false,null]", "[true,false,null]"},
        {"\"\\q\\/\\\"\\\\\"", "\"q/\\\"\\\\\""},
        {"\"\\b\\f\\n\\r\\t\"", "\"\\u0008\\u000c\\n\\r\\t\""},
        {"\"\\u00e9\\u20AC\"", "\"\xC3\xA9\xE2\x82\xAC\""},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\ude00\"", "\"\xEF\xBF\xBD\""},
        {"\"\\ud83dx\"", "\"\xEF\xBF\xBDx\""},
        {"\"\\ud83d\\u0041\"", "\"\xEF\xBF\xBD" "A\""},
        {"\"\\ud83d\\ud83d\\ude00\"", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
        {"{\"k\\u0000\":1}", "{\"k\\u0000\":1}"},
        {"[1e21,0.1,1e-7,1e-25,123456789012345]",
         "[1000000000000000000000,0.1,0.0000001,1e-25,123456789012345]"},
        {"[1e15,1e20,2.5,-1234567.5]", "[1000000000000000,100000000000000000000,2.5,-1234567.5]"},
        {nested(64), nested(64)},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
}

TEST(JsonParse, FailuresNameReasonAndOffset) {
    struct Case {
        std::string in, message;
    } cases[] = {
        {"", "json: bad value at 0"},
        {"   ", "json: bad value at 3"},
        {"[1,]", "json: bad value at 3"},
        {"{\"a\" 1}", "json: unexpected character at 5"},
        {"\"abc", "json: unexpected character at 4"},
        {"{\"a\":1 \"b\":2}", "json: unexpected character at 7"},
        {"{a:1}", "json: unexpected character at 1"},
        {"[truex]", "json: unexpected character at 5"},
        {"\"ab\\", "json: bad escape at 4"},
        {"\"\\u12\"", "json: bad \\u escape at 3"},
        {"\"\\u12g4\"", "json: bad \\u escape at 3"},
        {"\"\\ud83d\\u12\"", "json: bad \\u escape at 9"},
        {"}", "json: bad value at 0"},
        {wrap("[", nested(64), "]"), "json: nested deeper than 64 at 64"},
        {wrap("{\"a\":", nested(64), "}"), "json: nested deeper than 64 at 68"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.in), c.message) << c.in;
}

TEST(JsonParse, NumberConversionErrorsPropagateUnprefixed) {
    EXPECT_THROW(json::parse("-"), std::invalid_argument);
    EXPECT_THROW(json::parse("[+]"), std::invalid_argument);
    EXPECT_THROW(json::parse("e5"), std::invalid_argument);
    EXPECT_THROW(json::parse("1e999"), std::out_of_range);
    EXPECT_THROW(json::parse("-1e999"), std::out_of_range);
    // A token longer than the small buffer takes the other path.
    EXPECT_EQ(json::parse(std::string(100, '0') + "7").number, 7);
    // A 1 with 400 zeros is 1e400, beyond the range of a double, although the token has no
    // exponent.
    EXPECT_THROW(json::parse("1" + std::string(400, '0')), std::out_of_range);
}

TEST(JsonParse, StringsKeepRawBytesAndLookupsFallBackToSharedNull) {
    // C3 28 is not valid UTF-8 and 01 is a bare control byte; both must come through unchanged.
    json::Value v = json::parse("{\"s\":\"\xC3\x28\x01\",\"n\":3,\"o\":{\"x\":\"y\"}}");
    EXPECT_EQ(v.get("s").string, "\xC3\x28\x01");
    EXPECT_TRUE(v.has("n"));
    EXPECT_FALSE(v.has("missing"));
    // Addresses are compared, not contents: a failed lookup returns the one shared null, and a
    // lookup on that null returns it again, so chains need no checks between steps.
    EXPECT_EQ(&v.get("missing").get("deeper"), &json::null());
    EXPECT_EQ(&json::parse("[1]").get("n"), &json::null());
    EXPECT_EQ(v.get("o").stringOr("x", "fb"), "y");
    EXPECT_EQ(v.get("o").stringOr("n", "fb"), "fb");
    // Here the member exists but holds the number 3, so the fallback covers a wrong kind as well
    // as a missing key.
    EXPECT_EQ(v.stringOr("n", "fb"), "fb");
}

// Members one at a time, for documents too big for one Value: the same
// members and the same failures as parse().
TEST(JsonParse, ObjectMembersInDocumentOrder) {
    struct Case {
        std::string in;
        bool object;
        std::string members;  // key=value| as written back, or the failure
    } cases[] = {
        {" {\"b\":[1, 2],\"a\":{\"y\":1,\"x\":2},\"b\":null} tail", true, "b=[1,2]|a={\"x\":2,\"y\":1}|b=null|"},
        {"{ }", true, ""},
        {"{\"k\\u00e9\":\"v\"}", true, "k\xC3\xA9=\"v\"|"},
        {"[1,2]", false, ""},
        {"7", false, ""},
        {"[1,", false, "json: bad value at 3"},
        {"", false, "json: bad value at 0"},
        {"{\"a\":1,\"b\" 2}", true, "a=1|json: unexpected character at 11"},
        {"{\"a\":1,}", true, "a=1|json: unexpected character at 7"},
        {"{\"a\":" + nested(64) + "}", true, "json: nested deeper than 64 at 68"},
        {"{\"a\":" + nested(63) + "}", true, "a=" + nested(63) + "|"},
    };
    for (const auto& c : cases) {
        std::string members;
        bool object = false;
        try {
            // Runs once per member as it is read, so members before a fault are already recorded
            // when the exception comes. That is why a row can expect "a=1|" followed by a message.
            object = json::parseObjectMembers(c.in, [&](std::string&& key, json::Value&& value) {
                json::Writer w;
                w.value(value);
                members += key + "=" + w.text() + "|";
            });
        } catch (const std::runtime_error& e) {
            members += e.what();
            object = c.object;  // failures are checked through the message
        }
        EXPECT_EQ(object, c.object) << c.in;
        EXPECT_EQ(members, c.members) << c.in;
        // parse() fails in the same way.
        if (c.members.find("json:") != std::string::npos) {
            // The expected text may start with delivered members, so parse()'s message is looked
            // for inside it. If parse() accepted the text, "(parsed)" would not be found and the
            // check would fail.
            EXPECT_NE(c.members.find(failureOf(c.in)), std::string::npos) << c.in;
        }
    }
}

TEST(JsonParse, ObjectKeysSortByUnsignedBytesShorterFirst) {
    // As unsigned bytes, B is 0x42, a is 0x61 and the two-byte key starts with 0xC3, so it sorts
    // last. Comparing as signed char would put it first.
    json::Value v = json::parse("{\"\xC3\xA9\":1,\"b\":2,\"ab\":3,\"a\":4,\"B\":5}");
    std::string order;
    for (const auto& [k, e] : v.object) order += k + "|";
    EXPECT_EQ(order, "B|a|ab|b|\xC3\xA9|");
}

}  // namespace
