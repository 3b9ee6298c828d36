/*
 * Checks how verb parameters are read from parsed JSON, in two styles. The require functions
 * refuse a missing or unfit member with a VerbError, whose code and message messageOf() turns into
 * one string to compare. The saturating conversions never refuse: they map any double to the
 * nearest integer the type can hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.h"
#include "rpc/params.h"

namespace {

// Catches VerbError alone; another exception leaves the helper and fails the test. A call that
// throws nothing yields "(accepted)", which matches none of the expected messages.
std::string messageOf(auto&& f) {
    try {
        f();
    } catch (const rpc::VerbError& e) {
        return e.code + " " + e.message;
    }
    return "(accepted)";
}

// Fractions are cut toward zero, so -1.9 gives -1. The limit of 9e15 is inclusive on both sides;
// "d" is 9000000000000002, which a double holds exactly, and is refused.
TEST(Params, RequireNumberTruncatesAndRefusesOutOfRange) {
    json::Value p = json::parse(
        "{\"a\":1.9,\"b\":-1.9,\"c\":9e15,\"d\":9.000000000000002e15,\"e\":\"5\",\"f\":1e300,\"g\":-9e15}");
    EXPECT_EQ(rpc::requireNumber(p, "a"), 1);
    EXPECT_EQ(rpc::requireNumber(p, "b"), -1);
    EXPECT_EQ(rpc::requireNumber(p, "c"), 9000000000000000);
    EXPECT_EQ(rpc::requireNumber(p, "g"), -9000000000000000);
    for (const char* bad : {"d", "e", "f", "missing"})
        EXPECT_EQ(messageOf([&] { rpc::requireNumber(p, bad); }),
                  std::string("E_BAD_PARAMS '") + bad + "' must be a number");
    // Null params behave like an object without the member.
    EXPECT_EQ(messageOf([&] { rpc::requireNumber(json::null(), "from"); }),
              "E_BAD_PARAMS 'from' must be a number");
}

TEST(Params, RequireStringAndArray) {
    json::Value p = json::parse("{\"s\":\"x\",\"e\":\"\",\"n\":1,\"a\":[],\"o\":{}}");
    EXPECT_EQ(rpc::requireString(p, "s"), "x");
    for (const char* bad : {"e", "n", "missing"})
        EXPECT_EQ(messageOf([&] { rpc::requireString(p, bad); }),
                  std::string("E_BAD_PARAMS '") + bad + "' must be a non-empty string");
    EXPECT_TRUE(rpc::requireArray(p, "a").isArray());
    EXPECT_EQ(messageOf([&] { rpc::requireArray(p, "o"); }), "E_BAD_PARAMS 'o' must be an array");
}

// A plain cast of an out-of-range double is undefined in C++, so the edges matter.
// 9223372036854775808.0 is 2^63, one above INT64_MAX, and must clamp, while -2^63 fits exactly.
// 2147483648.0 clamps for 32 bits only. NaN gives 0.
TEST(Params, SaturatingConversionsAreDefinedEverywhere) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int64_t i64;
        int32_t i32;
    } cases[] = {
        {1e300, INT64_MAX, INT32_MAX},     {-1e300, INT64_MIN, INT32_MIN},
        {inf, INT64_MAX, INT32_MAX},       {-inf, INT64_MIN, INT32_MIN},
        {std::nan(""), 0, 0},              {9223372036854775808.0, INT64_MAX, INT32_MAX},
        {-9223372036854775808.0, INT64_MIN, INT32_MIN},
        {2147483648.0, 2147483648LL, INT32_MAX},
        {-2147483649.0, -2147483649LL, INT32_MIN},
        {-2147483648.0, -2147483648LL, INT32_MIN},
        {7.9, 7, 7},                       {-7.9, -7, -7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rpc::saturateToInt64(c.x), c.i64) << c.x;
        EXPECT_EQ(rpc::saturateToInt32(c.x), c.i32) << c.x;
    }
}

}  // namespace
