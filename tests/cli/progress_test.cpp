/*
 * Checks the wording and rounding of the progress and closing lines against fixed byte counts and
 * times.
 */
#include <gtest/gtest.h>

#include "progress.h"

namespace {

TEST(Progress, ShareAndTimeLeftOnlyWhenTheSizeIsKnown) {
    struct Case {
        const char* name;
        uint64_t done, total;
        double seconds;
        std::string expected;
    };
    // A third done: 20 MB remain at 5 MB/s, so 4 s. The long wait is 999 s, shown as 17 min. When
    // the file grew, the amount is capped at the total but the rate still counts what was read, 50
    // MB / 4 s.
    const Case cases[] = {
        {"size unknown", 12'345'678, 0, 2.0, "12.3 MB, 6.2 MB/s"},
        {"a third done", 10'000'000, 30'000'000, 2.0, "10.0 of 30.0 MB (33%), 5.0 MB/s, 4 s left"},
        {"long wait in minutes", 1'000'000, 1'000'000'000, 1.0, "1.0 of 1000.0 MB (0%), 1.0 MB/s, 17 min left"},
        {"file grew while read", 50'000'000, 40'000'000, 4.0, "40.0 of 40.0 MB (100%), 12.5 MB/s, 0 s left"},
        {"nothing read yet", 0, 40'000'000, 1.0, "0.0 of 40.0 MB (0%), 0.0 MB/s"},
        {"no time passed", 5'000'000, 0, 0.0, "5.0 MB, 5000.0 MB/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::progressText(c.done, c.total, c.seconds), c.expected) << c.name;
}

TEST(Progress, ClosingLineHasTheTotalAndTheAverageRate) {
    // 3.4 MB / 0.4 s is 8.5 MB/s; zero time must not lead to a division by zero.
    EXPECT_EQ(cli::summaryText(3'400'000, 0.4), "3.4 MB in 0.4 s, 8.5 MB/s");
    EXPECT_EQ(cli::summaryText(0, 0.0), "0.0 MB in 0.0 s, 0.0 MB/s");
}

}  // namespace
