/*
 * Holds truthy, numberText, jsonText and stringForm to tables of expected results. The results for
 * truthiness, numbers and string forms are those JavaScript gives for the same values. Most inputs
 * come through json::parse; values that JSON text cannot carry, a NaN and a broken UTF-8 string,
 * are built by hand by setting kind and the matching field.
 */
#include "devices/text_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"

namespace {

using devices::jsonText;
using devices::numberText;
using devices::stringForm;
using devices::truthy;

TEST(TextForms, Truthy) {
    // Only an empty string is false, so "0" in quotes is true while the number 0 is false. Arrays
    // and objects are true even when empty.
    struct Case {
        const char* json;
        bool truthy;
    } cases[] = {
        {"null", false}, {"false", false}, {"true", true}, {"0", false}, {"-0", false}, {"0.5", true},
        {"\"\"", false}, {"\"0\"", true},  {"[]", true},  {"{}", true},  {"[0]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(truthy(json::parse(c.json)), c.truthy) << c.json;
    // JSON has no literal for NaN, so the value cannot come from json::parse.
    json::Value nan;
    nan.kind = json::Kind::Number;
    nan.number = std::nan("");
    EXPECT_FALSE(truthy(nan));
}

TEST(TextForms, NumberTextIsTheShortestRoundTrip) {
    // Rows sit on both sides of the switch to exponent form: 0.000001 stays decimal but 0.0000001
    // becomes 1e-7, and a 21-digit integer is written out but 1e21 is not. Minus zero loses its
    // sign.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {1, "1"},
        {100, "100"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e21, "1e+21"},
        {123456789012345680000.0, "123456789012345680000"},
        {9007199254740992.0, "9007199254740992"},   // 2^53: the first integer past the fast path
        {9007199254740994.0, "9007199254740994"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},  // 17 digits
        {1234567.125, "1234567.125"},
        {0.000123, "0.000123"},
        {1e-6 * 123, "0.00012299999999999998"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(numberText(c.x), c.text) << c.text;
}

TEST(TextForms, JsonTextAndStringForm) {
    // Null is empty inside an array but "null" on its own, so [1,null,"a"] has the string form
    // 1,,a. Object keys come out sorted.
    struct Case {
        std::string json, jsonText, stringForm;
    } cases[] = {
        {"{\"b\":[true,null],\"a\":\"x\\u0001\"}", "{\"a\":\"x\\u0001\",\"b\":[true,null]}", "[object Object]"},
        {"[1,null,\"a\"]", "[1,null,\"a\"]", "1,,a"},
        {"[[1,2],3]", "[[1,2],3]", "1,2,3"},
        {"[]", "[]", ""},
        {"[null]", "[null]", ""},
        {"{}", "{}", "[object Object]"},
        {"\"q\\\"\\\\\\b\\f\\n\\r\\t\\u001f\\u007f\"", "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u001f\x7f\"", "q\"\\\b\f\n\r\t\x1f\x7f"},
        {"1e21", "1e+21", "1e+21"},
        {"false", "false", "false"},
        {"null", "null", "null"},
        {"[{\"a\":1},\"x\"]", "[{\"a\":1},\"x\"]", "[object Object],x"},
    };
    for (const auto& c : cases) {
        json::Value v = json::parse(c.json);
        EXPECT_EQ(jsonText(v), c.jsonText) << c.json;
        EXPECT_EQ(stringForm(v), c.stringForm) << c.json;
    }
    // Bytes are copied as they are: no UTF-8 repair, unlike the writer.
    json::Value raw;
    raw.kind = json::Kind::String;
    // 0xC3 needs a continuation byte after it and 0x28 is none; 0xFF never occurs in UTF-8.
    raw.string = "\xC3\x28\xFF";
    EXPECT_EQ(jsonText(raw), "\"\xC3\x28\xFF\"");
}

}  // namespace
