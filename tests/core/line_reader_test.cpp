#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_reader.h"

namespace {

struct Recorder {
    std::vector<std::string> events;
    core::LineReader reader;
    explicit Recorder(uint64_t limit)
        : reader(limit, [this](std::string_view l) { events.push_back("line:" + std::string(l)); },
                 [this] { events.push_back("too-long"); }) {}
};

TEST(LineReader, ChunkingsGiveTheSameLines) {
    const std::string input = "a\r\nbb\n\n\r\nccc\n";
    const std::vector<std::string> expected = {"line:a", "line:bb", "line:", "line:", "line:ccc"};
    for (size_t step : {1, 2, 3, 5, 100}) {
        Recorder r(1000);
        for (size_t i = 0; i < input.size(); i += step) {
            std::string chunk = input.substr(i, step);
            r.reader.feed(chunk.data(), chunk.size());
        }
        EXPECT_EQ(r.events, expected) << "step " << step;
    }
}

TEST(LineReader, LimitCountsCarriageReturnAndRefusesAtOnce) {
    Recorder r(4);
    r.reader.feed("abc\r\n", 5);  // exactly the limit with its CR: accepted
    EXPECT_EQ(r.events, (std::vector<std::string>{"line:abc"}));
    r.reader.feed("abcd", 4);
    EXPECT_EQ(r.events.size(), 1u);
    r.reader.feed("e", 1);  // crosses the limit: refused before any line feed
    EXPECT_EQ(r.events.back(), "too-long");
    r.reader.feed("fghij", 5);  // rest is discarded without a second refusal
    r.reader.feed("k\nok\npart", 9);  // an unfinished line stays pending
    EXPECT_EQ(r.events, (std::vector<std::string>{"line:abc", "too-long", "line:ok"}));
}

}  // namespace
