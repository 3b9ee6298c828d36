/*
 * Checks the decoder for DVB subtitle pixel data by drawing hand-written code strings into a small
 * canvas and comparing rows. The codes are written as bit text, grouped by field; block() packs
 * them behind a data type byte, draw() decodes them and row() spells out the expected pixels. The
 * canvas is prefilled with 0xEE, so a pixel that was never written differs from one drawn in
 * colour 0. Map tables belong to the caller and last as long as the caller keeps them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitle_fixture.h"
#include "subtitles/pixel_data.h"

namespace {

using subtest::bits;
using subtest::Bytes;
using Row = std::vector<uint8_t>;

// Decodes `block` into a canvas of `width` x `height` at column x, lines
// from 0, and returns the canvas rows.
std::vector<Row> draw(const Bytes& block, int32_t depth, int32_t width, int32_t height = 1, int64_t x = 0,
                      subtitles::MapTables* maps = nullptr) {
    std::vector<uint8_t> pixels(size_t(width * height), 0xEE);
    subtitles::Canvas canvas{pixels.data(), width, height, depth};
    subtitles::MapTables local;
    // Far more steps than these canvases need, so the limit plays no part here; the last test sets
    // its own.
    uint64_t steps = 1000000;
    subtitles::decodeField(block, 0, x, canvas, maps ? *maps : local, steps);
    std::vector<Row> rows;
    for (int32_t y = 0; y < height; ++y) rows.emplace_back(pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    return rows;
}

// Expands (count, value) pairs and fills the rest of the row: {1, 1}, {2, 0} at width 5 gives 1 0
// 0 EE EE.
Row row(std::initializer_list<std::pair<int, uint8_t>> runs, size_t width, uint8_t untouched = 0xEE) {
    Row r;
    for (auto [n, v] : runs) r.insert(r.end(), size_t(n), v);
    r.resize(width, untouched);
    return r;
}

// With empty codes only the type and the tail remain, which is how the map loads are written:
// their table bytes come first and a further block follows.
Bytes block(uint8_t type, const std::string& codes, Bytes tail = {}) {
    Bytes b{type};
    tsbuild::append(b, bits(codes));
    tsbuild::append(b, tail);
    return b;
}

struct Case {
    const char* name;
    Bytes block;
    // Depth is the region's code, not its bit count: 1, 2 and 3 stand for 2, 4 and 8 bits.
    int32_t depth;
    Row expected;
};

TEST(PixelCodes, EveryCodeOfEveryDepth) {
    // Wider than the longest run below, which is 31, so a run that is too long shows up in the
    // untouched part.
    const size_t w = 48;
    // Run lengths are stored less the smallest value of their range. For 2-bit codes, 010 is 3 + 2
    // = 5, 0011 is 12 + 3 = 15 and 00000010 is 29 + 2 = 31. For 4-bit codes, 101 is 2 + 5 = 7, 11
    // is 4 + 3 = 7, 0010 is 9 + 2 = 11 and 00000011 is 25 + 3 = 28. The 8-bit lengths have no
    // offset.
    Case cases[] = {
        // 2-bit codes in a 2-bit region: values kept.
        {"2-bit single pixels", block(0x10, "01 10 11  00 0 0 00"), 1, row({{1, 1}, {1, 2}, {1, 3}}, w)},
        {"2-bit run 3-10", block(0x10, "00 1 010 10  00 0 0 00"), 1, row({{5, 2}}, w)},
        {"2-bit one and two pixels of colour 0", block(0x10, "01 00 0 1 01 00 0 0 01 01  00 0 0 00"), 1,
         row({{1, 1}, {1, 0}, {1, 1}, {2, 0}, {1, 1}}, w)},
        {"2-bit run 12-27", block(0x10, "00 0 0 10 0011 11  00 0 0 00"), 1, row({{15, 3}}, w)},
        {"2-bit run 29-284", block(0x10, "00 0 0 11 00000010 01  00 0 0 00"), 1, row({{31, 1}}, w)},
        // 4-bit codes in a 4-bit region: values kept.
        {"4-bit single pixels", block(0x11, "0001 1111 1000  0000 0 000"), 2, row({{1, 1}, {1, 15}, {1, 8}}, w)},
        {"4-bit run 3-9 of colour 0", block(0x11, "0001 0000 0 101 0001  0000 0 000"), 2,
         row({{1, 1}, {7, 0}, {1, 1}}, w)},
        {"4-bit run 4-7", block(0x11, "0000 1 0 11 1001  0000 0 000"), 2, row({{7, 9}}, w)},
        {"4-bit one and two pixels of colour 0", block(0x11, "0010 0000 1 1 00 0010 0000 1 1 01 0010  0000 0 000"), 2,
         row({{1, 2}, {1, 0}, {1, 2}, {2, 0}, {1, 2}}, w)},
        {"4-bit run 9-24", block(0x11, "0000 1 1 10 0010 0110  0000 0 000"), 2, row({{11, 6}}, w)},
        {"4-bit run 25-280", block(0x11, "0000 1 1 11 00000011 0101  0000 0 000"), 2, row({{28, 5}}, w)},
        // 8-bit codes in an 8-bit region.
        {"8-bit single pixels", block(0x12, "10101011 00000001  00000000 0 0000000"), 3, row({{1, 0xAB}, {1, 1}}, w)},
        {"8-bit run of colour 0", block(0x12, "00000001 00000000 0 0000011 00000001  00000000 0 0000000"), 3,
         row({{1, 1}, {3, 0}, {1, 1}}, w)},
        {"8-bit run of a colour", block(0x12, "00000000 1 0000100 11000011  00000000 0 0000000"), 3, row({{4, 0xC3}}, w)},
        // Translation of codes into the region's depth.
        {"2-bit codes in a 4-bit region use the 2-to-4 map", block(0x10, "00 0 1 01 10 11  00 0 0 00"), 2,
         row({{1, 0}, {1, 7}, {1, 8}, {1, 15}}, w)},
        {"2-bit codes in an 8-bit region use the 2-to-8 map", block(0x10, "00 0 1 01 10 11  00 0 0 00"), 3,
         row({{1, 0}, {1, 0x77}, {1, 0x88}, {1, 0xFF}}, w)},
        {"the pseudo-colour 0 of a run goes through the map too",
         block(0x20, "", tsbuild::cat({Bytes{0x9A, 0xBC, 0x10}, bits("00 0 1 00 0 0 00")})), 2, row({{1, 9}}, w)},
        {"4-bit codes in an 8-bit region use the 4-to-8 map", block(0x11, "0001 1010  0000 0 000"), 3,
         row({{1, 0x11}, {1, 0xAA}}, w)},
        {"4-bit codes in a 2-bit region are kept", block(0x11, "1001  0000 0 000"), 1, row({{1, 9}}, w)},
        {"8-bit codes in a 2-bit region are kept", block(0x12, "11110000  00000000 0 0000000"), 1, row({{1, 0xF0}}, w)},
        // Map tables loaded by the block.
        {"a 2-to-4 map load", block(0x20, "", tsbuild::cat({Bytes{0x12, 0x34, 0x10}, bits("00 0 1 01 10 11 00 0 0 00")})), 2,
         row({{1, 1}, {1, 2}, {1, 3}, {1, 4}}, w)},
        {"a 2-to-8 map load", block(0x21, "", tsbuild::cat({Bytes{1, 2, 3, 4, 0x10}, bits("11 00 0 0 00")})), 3,
         row({{1, 4}}, w)},
        {"a 4-to-8 map load",
         tsbuild::cat({Bytes{0x22}, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x99}, block(0x11, "1111 0000 0 000")}),
         3, row({{1, 0x99}}, w)},
        {"a map load cut short stops the block",
         tsbuild::cat({block(0x10, "01  00 0 0 00"), Bytes{0x21, 1, 2}}), 1, row({{1, 1}}, w)},
        // How a block ends.
        {"an unknown data type ends the block", tsbuild::cat({block(0x10, "01 00 0 0 00"), Bytes{0x30}, block(0x10, "10 00 0 0 00")}),
         1, row({{1, 1}}, w)},
        {"bits past the end read as zeros, which end the string", Bytes{0x11, 0x12}, 2, row({{1, 1}, {1, 2}}, w)},
        {"strings resume at the next byte", tsbuild::cat({block(0x10, "01 00 0 0 00"), block(0x10, "10 00 0 0 00")}), 1,
         row({{1, 1}, {1, 2}}, w)},
        {"non-modifying colour 1 is drawn like any other", block(0x11, "0001 0001  0000 0 000"), 2, row({{2, 1}}, w)},
    };
    // For the map cases, a 2-to-4 table is packed as four nibbles: 9A BC maps code 0 to 9, and 12
    // 34 maps code 3 to 4. The 2-to-8 and 4-to-8 tables use one byte per code. A code deeper than
    // its region passes unchanged, so 9 is stored in a 2-bit region.
    for (const auto& c : cases) EXPECT_EQ(draw(c.block, c.depth, int32_t(w))[0], c.expected) << c.name;
}

TEST(PixelCodes, LinesStepTwoAndPixelsOutsideTheCanvasOnlyMoveTheColumn) {
    // Two lines: the second starts again at x and lands two lines down.
    Bytes twoLines = tsbuild::cat({block(0x11, "0001 0010 0000 0 000"), Bytes{0xF0}, block(0x11, "0011 0000 0 000")});
    auto rows = draw(twoLines, 2, 6, 3, 3);
    EXPECT_EQ(rows[0], row({{3, 0xEE}, {1, 1}, {1, 2}}, 6));
    // Row 1 stays untouched because a field covers every second line; the other field would fill
    // it.
    EXPECT_EQ(rows[1], row({}, 6));
    EXPECT_EQ(rows[2], row({{3, 0xEE}, {1, 3}}, 6));

    // A run that crosses the right edge is cut there; what follows is lost.
    auto clipped = draw(block(0x11, "0000 1 1 10 0000 0100 0101 0000 0 000"), 2, 12, 1, 4);
    // The run length is 9 + 0 = 9 pixels of colour 4. From column 4 of 12 only eight fit, and the
    // single pixel of colour 5 after it falls outside too.
    EXPECT_EQ(clipped[0], row({{4, 0xEE}, {8, 4}}, 12));

    // A line below the canvas stores nothing.
    auto below = draw(tsbuild::cat({Bytes{0xF0, 0xF0}, block(0x11, "0101 0000 0 000")}), 2, 4, 3);
    for (const Row& r : below) EXPECT_EQ(r, row({}, 4));
}

TEST(PixelCodes, MapTablesLoadedInAFieldStayLoaded) {
    subtitles::MapTables maps;
    draw(Bytes{0x20, 0x12, 0x34}, 2, 4, 1, 0, &maps);
    // This second call loads no map itself. Code 3 gives 4 from the table loaded above, where the
    // default map would give 15.
    EXPECT_EQ(draw(block(0x10, "11 00 0 0 00"), 2, 4, 1, 0, &maps)[0], row({{1, 4}}, 4));
}

TEST(PixelCodes, DecodingStopsWhenTheStepsRunOut) {
    std::vector<uint8_t> pixels(4096, 0);
    subtitles::Canvas canvas{pixels.data(), 4096, 1, 3};
    subtitles::MapTables maps;
    // Passed to the decoder as a counter that it uses up. The thirty runs ask for 3810 pixels, far
    // more than 100 steps allow.
    uint64_t steps = 100;
    // Runs of 127 pixels until the budget is gone.
    Bytes b{0x12};
    for (int i = 0; i < 30; ++i) tsbuild::append(b, bits("00000000 1 1111111 00000101"));
    subtitles::decodeField(b, 0, 0, canvas, maps, steps);
    // The counter must stop at exactly zero; being unsigned, it would wrap to a huge budget if it
    // were taken any lower.
    EXPECT_EQ(steps, 0u);
    EXPECT_EQ(pixels[0], 5);
    EXPECT_EQ(pixels[4095], 0);
}

}  // namespace
