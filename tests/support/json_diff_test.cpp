// The golden-comparison helper names the first difference by its path.
#include <gtest/gtest.h>

#include "json_diff.h"

namespace {

TEST(JsonDiff, NamesTheFirstDifference) {
    struct Case {
        const char* name;
        const char* got;
        const char* want;
        const char* difference;
    };
    // Each row is one kind of result. In the second, c differs too, but the earlier a[1].b is the
    // one named. In the layout row the leaves agree, so the texts are compared by byte and part at
    // byte 5, right after the colon.
    const Case cases[] = {
        {"equal", R"({"a":[1,{"b":"x"}]})", R"({"a":[1,{"b":"x"}]})", ""},
        {"scalar in an array of objects", R"({"a":[1,{"b":"x"}],"c":2})", R"({"a":[1,{"b":"y"}],"c":3})",
         R"($.a[1].b: got "x", want "y")"},
        {"number format", R"({"r":27500.0})", R"({"r":27500})", "$.r: got 27500.0, want 27500"},
        {"member order", R"({"b":1,"a":2})", R"({"a":2,"b":1})", "got $.b = 1, want $.a = 2"},
        {"missing member", R"({"a":1})", R"({"a":1,"b":2})", "got no more members, want $.b = 2"},
        {"extra element", R"([1,2,3])", R"([1,2])", "got $[2] = 3, want no more members"},
        {"empty against filled", R"({"s":[]})", R"({"s":[1]})", "got $.s = [], want $.s[0] = 1"},
        {"layout only", R"({"a": 1})", R"({"a":1})", "byte 5: got ...{\"a\": 1}..., want ...{\"a\":1}..."},
        {"not JSON", "abc", "abd", "byte 2: got ...abc..., want ...abd..."},
    };
    for (const Case& c : cases) EXPECT_EQ(kvtest::firstJsonDifference(c.got, c.want), c.difference) << c.name;
}

TEST(JsonDiff, FailureMessageIsShort) {
    std::string big = R"({"list":[)";
    // Elements 0 to 1999 are shared, each followed by a comma, so the closing element added below
    // has index 2000 and is the one difference.
    for (int i = 0; i < 2000; ++i) big += std::to_string(i) + ",";
    std::string other = big + R"(1]})";
    big += R"(0]})";
    ::testing::AssertionResult r = kvtest::sameJson("got", "want", big, other);
    // A match would leave no message to check, so the test stops here in that case.
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string(r.message()), "got differs from want (" + std::to_string(big.size()) + " and " +
                                            std::to_string(other.size()) +
                                            " bytes); first difference: $.list[2000]: got 0, want 1");
}

}  // namespace
