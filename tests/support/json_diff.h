// Golden comparisons of JSON documents. The documents are compared byte for
// byte (member order and number formats are part of what a test pins down),
// but a failure names the first member that differs by its path, with both
// values, instead of printing two lines of several kilobytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kvtest {

// Empty when the texts are equal; otherwise where they first differ, e.g.
// `$.mux.services[1].name: got "Zwei", want "Two"`. Texts that are not both
// JSON are located by byte offset with a little context.
std::string firstJsonDifference(std::string_view got, std::string_view want);

// For EXPECT_PRED_FORMAT2 / ASSERT_PRED_FORMAT2.
::testing::AssertionResult sameJson(const char* gotExpr, const char* wantExpr, std::string_view got,
                                    std::string_view want);

}  // namespace kvtest

// The document `got` is byte for byte `want`.
#define EXPECT_SAME_JSON(got, want) EXPECT_PRED_FORMAT2(::kvtest::sameJson, got, want)
