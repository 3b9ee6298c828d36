// Long texts compared by their first difference, not printed whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace scantest {

// When one text is a prefix of the other, the reported position is the shorter one's length.
inline ::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Starts up to 60 bytes before the difference: 200 gives 140, and 10 gives 0 instead of
    // wrapping below zero. It never passes either end, so substr can't throw.
    size_t from = at > 60 ? at - 60 : 0;
    return ::testing::AssertionFailure() << "first difference at byte " << at << " (lengths " << actual.size()
                                         << " and " << expected.size() << ")\n  actual:   ..."
                                         << actual.substr(from, 120) << "\n  expected: ..."
                                         << expected.substr(from, 120);
}

}  // namespace scantest
