/*
 * Feeds hand-built DVB subtitle segments to the decoder and compares the rendered pages, or the
 * state it stores, with values worked out by hand. The decode helper wraps the segments as PES
 * data and gives each call a new render budget and page list. Regions, objects, colour tables and
 * the display size stay in the DvbSubDecoder between calls, so the order of calls on one decoder
 * matters. Cases that must not influence each other therefore start from a new decoder or from a
 * copy. Tests that need malformed data or the remaining budget call decodeDisplaySet directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "subtitle_fixture.h"
#include "subtitles/clut.h"
#include "subtitles/dvbsub_decoder.h"

namespace {

using namespace tsbuild::dvbsub;
using subtest::Bytes;
using Row = std::vector<uint8_t>;

constexpr uint16_t kPage = 1;

// The result holds only the pages of this call, whereas whatever the segments define stays in d
// for the next one. As the budget is local, many calls in one test cannot exhaust it together; a
// test about the budget has to pass its own.
std::vector<subtitles::RenderedPage> decode(subtitles::DvbSubDecoder& d, const std::vector<Bytes>& segments,
                                            int64_t pts = 900) {
    subtitles::RenderBudget budget;
    std::vector<subtitles::RenderedPage> pages;
    subtitles::decodeDisplaySet(d, pesData(segments), pts, budget, pages);
    return pages;
}

// The depth is the coded value, not a bit count: 1, 2 and 3 stand for 2, 4 and 8 bits per pixel.
Region region(uint8_t id, uint16_t w, uint16_t h, uint8_t depth, std::vector<RegionObject> objects = {},
              uint8_t clut = 0) {
    Region r;
    r.regionId = id;
    r.width = w;
    r.height = h;
    r.depth = depth;
    r.clutId = clut;
    r.objects = std::move(objects);
    return r;
}

// A non-zero fill code makes a region visible without any object, which the tests need because a
// region with only transparent pixels is dropped from its page. Code 0 gives just such a region.
Region filled(uint8_t id, uint16_t w, uint16_t h, uint8_t depth, uint8_t code) {
    Region r = region(id, w, h, depth);
    r.fill = true;
    r.fillCode = code;
    return r;
}

// A 2-bit object of the given rows (even rows top field, odd rows bottom).
Bytes object2(uint16_t id, const std::vector<Row>& pixels) { return objectData(kPage, id, 0, 2, pixels); }

TEST(Clut, DefaultTables) {
    const subtitles::SubClut& c = subtitles::defaultClut();
    // Colours are packed as red, green, blue and alpha from the top byte down. The decimal values
    // are 0xFFFFFFFF for opaque white, 0x000000FF for opaque black and 0x7F7F7FFF for opaque grey.
    EXPECT_EQ(std::vector<uint32_t>(c.two.begin(), c.two.end()),
              (std::vector<uint32_t>{0, 4294967295u, 255, 2139062271u}));
    // In the 8-bit table each colour has a weak bit worth 0x55 and a strong one worth 0xAA. Code
    // 0x17 sets bits 0, 1, 2 and 4: red gets both and reaches 0xFF, green and blue get only 0x55,
    // which makes 0xFF5555FF.
    struct Case {
        const char* name;
        uint32_t got, want;
    } cases[] = {
        {"4-bit 0 transparent", c.four[0], 0},
        {"4-bit 7 white", c.four[7], 0xFFFFFFFF},
        {"4-bit 8 black", c.four[8], 0x000000FF},
        {"4-bit 9 half red", c.four[9], 0x7F0000FF},
        {"4-bit 14 half green and blue", c.four[14], 0x007F7FFF},
        {"8-bit 0 transparent", c.eight[0], 0},
        {"8-bit 1 red, translucent", c.eight[1], 0xFF00003F},
        {"8-bit 6 green and blue, translucent", c.eight[6], 0x00FFFF3F},
        {"8-bit 8 bit 3 set: half opaque black", c.eight[8], 0x0000007F},
        {"8-bit 0x17 opaque", c.eight[0x17], 0xFF5555FF},
        {"8-bit 0x80 bit 7 set", c.eight[0x80], 0x0000007F},
        {"8-bit 0x77 opaque white", c.eight[0x77], 0xFFFFFFFF},
        {"8-bit 0xF7 bit 7 set", c.eight[0xF7], 0xFFFFFF7F},
        {"8-bit 0x7F", c.eight[0x7F], 0xFFFFFF7F},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
}

TEST(Clut, EntryConversion) {
    // Entries list id, Y, Cr, Cb and transparency, and alpha is 255 minus the transparency. For
    // 200, 255, 0 red comes to about 378 and is cut to 255, blue falls below 0 and becomes 0, and
    // green is 153, or 0x99. The 2-byte form keeps six bits of Y and two of transparency: 64
    // becomes step 1 and alpha 255 - 85 = 170, while Y 3 loses its low bits, becomes 0 and so
    // turns transparent.
    struct Case {
        const char* name;
        ClutEntry entry;
        uint32_t want;
    } cases[] = {
        {"white", {1, 235, 128, 128, 0}, 0xEBEBEBFF},
        {"transparency 255 is alpha 0", {1, 235, 128, 128, 255}, 0xEBEBEB00},
        {"saturated colours clamp", {1, 200, 255, 0, 0}, 0xFF9900FF},
        {"Y 0 is transparent black whatever the rest", {1, 0, 200, 30, 0}, 0},
        {"2-byte entry widens Y, Cr, Cb", {1, 252, 128, 128, 0, 0xE0, false}, 0xFCFCFCFF},
        {"2-byte transparency 1 is alpha 170", {1, 252, 128, 128, 64, 0xE0, false}, 0xFCFCFCAA},
        {"2-byte transparency 2 is alpha 85", {1, 252, 128, 128, 128, 0xE0, false}, 0xFCFCFC55},
        {"2-byte transparency 3 is alpha 0", {1, 252, 128, 128, 192, 0xE0, false}, 0xFCFCFC00},
        {"2-byte Y 0", {1, 3, 128, 128, 0, 0xE0, false}, 0},
    };
    for (const auto& c : cases) {
        subtitles::DvbSubDecoder d;
        decode(d, {clutDefinition(kPage, 4, 0, {c.entry})});
        EXPECT_EQ(d.cluts.at(4).eight[1], c.want) << c.name;
    }
}

TEST(Clut, EntryIdsAreMaskedIntoEachTableThatTheFlagsName) {
    subtitles::DvbSubDecoder d;
    // The last value of an entry selects its tables: 0x80 the 2-bit, 0x40 the 4-bit and 0x20 the
    // 8-bit one. 0xE0 thus writes all three, each under the id cut to that table's width.
    decode(d, {clutDefinition(kPage, 2, 0, {{0x25, 235, 128, 128, 0, 0xE0}, {0x26, 235, 128, 128, 0, 0x40}})});
    const subtitles::SubClut& c = d.cluts.at(2);
    const subtitles::SubClut& def = subtitles::defaultClut();
    EXPECT_EQ(c.two[1], 0xEBEBEBFFu);   // 0x25 & 3
    EXPECT_EQ(c.four[5], 0xEBEBEBFFu);  // 0x25 & 15
    EXPECT_EQ(c.eight[0x25], 0xEBEBEBFFu);
    EXPECT_EQ(c.four[6], 0xEBEBEBFFu);
    EXPECT_EQ(c.two[2], def.two[2]);  // 0x26 named only the 4-bit table
    EXPECT_EQ(c.eight[0x26], def.eight[0x26]);

    // A later definition starts from the stored table, not from the defaults.
    decode(d, {clutDefinition(kPage, 2, 1, {{2, 16, 128, 128, 0, 0x80}})});
    EXPECT_EQ(d.cluts.at(2).two[1], 0xEBEBEBFFu);
    EXPECT_EQ(d.cluts.at(2).two[2], 0x101010FFu);

    // A definition without entries stores the defaults under its id.
    decode(d, {clutDefinition(kPage, 9, 0, {})});
    EXPECT_EQ(d.cluts.at(9).eight, def.eight);
}

TEST(DisplaySet, RendersRegionsWithObjectsAndTheirPalette) {
    subtitles::DvbSubDecoder d;
    Region r = filled(3, 6, 4, 1, 2);
    r.objects = {{9, 1, 1}};
    // The page composition comes before the region and object it refers to, so a page can be
    // rendered only once the rest of its display set has been read.
    auto pages = decode(d, {displayDefinition(kPage, 0, 1920, 1080), pageComposition(kPage, 7, 0, 1, {{3, 100, 200}}),
                            regionComposition(kPage, r), object2(9, {{1, 1, 3}, {3, 0, 1}, {1, 1, 1}}),
                            endOfDisplaySet(kPage)},
                        4242);
    ASSERT_EQ(pages.size(), 1u);
    const auto& p = pages[0];
    EXPECT_EQ(p.pts, 4242);
    EXPECT_EQ(p.timeout, 7);
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1080);
    ASSERT_EQ(p.regions.size(), 1u);
    EXPECT_EQ(p.regions[0].x, 100);
    EXPECT_EQ(p.regions[0].y, 200);
    EXPECT_EQ(subtest::rows(p.regions[0]),
              (std::vector<Row>{{2, 2, 2, 2, 2, 2}, {2, 1, 1, 3, 2, 2}, {2, 3, 0, 1, 2, 2}, {2, 1, 1, 1, 2, 2}}));
    EXPECT_EQ(p.regions[0].palette, (std::vector<uint32_t>{0, 4294967295u, 255, 2139062271u}));
}

TEST(DisplaySet, PaletteFollowsTheRegionDepth) {
    // Depths 0 and 4 name no pixel size and fall back to the four-entry palette. In the last byte,
    // 0x14, the upper four bits are the 4-bit fill code 1 and bits 2 and 3 the 2-bit fill code 1,
    // so the region is visible at each depth tried.
    for (uint8_t depth : {1, 2, 3, 4, 0}) {
        subtitles::DvbSubDecoder d;
        // Fill code 1 in each of the three fill fields.
        Bytes r = segment(0x11, kPage, {1, 0x08, 0, 2, 0, 2, uint8_t(depth << 2), 0, 1, 0x14});
        // There is no end-of-display-set segment here: running out of data also emits the pending
        // page.
        auto pages = decode(d, {pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}), r});
        ASSERT_EQ(pages.size(), 1u);
        size_t want = depth == 3 ? 256 : depth == 2 ? 16 : 4;
        ASSERT_EQ(pages[0].regions.size(), 1u) << int(depth);
        EXPECT_EQ(pages[0].regions[0].palette.size(), want) << int(depth);
    }
}

TEST(DisplaySet, PageStates) {
    subtitles::DvbSubDecoder d;
    Region r = region(1, 4, 2, 1, {{5, 0, 0}});
    decode(d, {pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}), regionComposition(kPage, r), object2(5, {{1, 2, 3, 1}})});
    struct Case {
        const char* name;
        uint8_t state;
        size_t regions;
    } cases[] = {{"normal case keeps regions and objects", 0, 1},
                 {"acquisition point discards them", 1, 0}};
    for (const auto& c : cases) {
        // Each state has to act on the same stored region and object. Without the copy, one case
        // would change what the next one finds.
        subtitles::DvbSubDecoder copy = d;
        auto pages = decode(copy, {pageComposition(kPage, 1, 1, c.state, {{1, 0, 0}})});
        // A page comes out in both cases. After an acquisition point region 1 is no longer
        // defined, so the page is simply empty.
        ASSERT_EQ(pages.size(), 1u) << c.name;
        EXPECT_EQ(pages[0].regions.size(), c.regions) << c.name;
    }
    for (uint8_t state : {2, 3}) {
        subtitles::DvbSubDecoder copy = d;
        decode(copy, {pageComposition(kPage, 1, 1, state, {})});
        EXPECT_TRUE(copy.regions.empty() && copy.objects.empty() && copy.cluts.empty()) << int(state);
    }
}

TEST(DisplaySet, WhatIsLeftOutOfAPage) {
    subtitles::DvbSubDecoder d;
    // Fill code 0 is transparent in the 4-bit palette, so this region is well formed and stored
    // but has nothing to show. That sets it apart from regions 1 to 3, which fail on their size.
    Region transparent = filled(4, 3, 3, 2, 0);
    auto pages = decode(d, {pageComposition(kPage, 1, 0, 1, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 5, 6}}),
                            regionComposition(kPage, filled(1, 0, 3, 1, 1)),     // width 0
                            regionComposition(kPage, filled(2, 5000, 3, 1, 1)),  // width over 4096
                            regionComposition(kPage, filled(3, 4, 4097, 1, 1)),  // height over 4096
                            regionComposition(kPage, transparent),
                            regionComposition(kPage, filled(6, 2, 1, 1, 3))});   // region 5 is never defined
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].regions.size(), 1u);
    EXPECT_EQ(pages[0].regions[0].x, 5);
    EXPECT_EQ(pages[0].regions[0].y, 6);

    // Only transparent pixels: the page comes out with no regions, which
    // tells the application to clear the screen.
    auto clear = decode(d, {pageComposition(kPage, 1, 0, 0, {{4, 0, 0}})});
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_TRUE(clear[0].regions.empty());

    // An index past a 2-bit palette counts as invisible.
    auto past = decode(d, {pageComposition(kPage, 1, 0, 1, {{7, 0, 0}}), regionComposition(kPage, region(7, 2, 1, 1, {{1, 0, 0}})),
                           objectDataBlocks(kPage, 1, 0, subtest::bits("00010010 00000111 11110000 00000000 0"), {})});
    // The object writes the 8-bit codes 7 and 0xF0 into a region whose palette has only entries 0
    // to 3, so neither pixel has a colour.
    ASSERT_EQ(past.size(), 1u);
    EXPECT_TRUE(past[0].regions.empty());
}

TEST(DisplaySet, ObjectFields) {
    struct Case {
        const char* name;
        Bytes top, bottom;
        std::vector<Row> rows;
    } cases[] = {
        {"a bottom field of length 0 repeats the top field", subtest::bits("00010001 00010010 00000000"), {},
         {{1, 2}, {1, 2}, {0, 0}}},
        {"the bottom field starts one line down", subtest::bits("00010001 00010000 0000 0000"),
         subtest::bits("00010001 00100000 0000 0000"), {{1, 0}, {2, 0}, {0, 0}}},
        // The top field loads a 2-to-4 map; the bottom field's 2-bit codes use it.
        {"map tables loaded in the top field hold in the bottom field", Bytes{0x20, 0xAB, 0xCD},
         tsbuild::cat({Bytes{0x10}, subtest::bits("11 10 00 0 0 00")}), {{0, 0}, {0xD, 0xC}, {0, 0}}},
    };
    for (const auto& c : cases) {
        subtitles::DvbSubDecoder d;
        auto pages = decode(d, {pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}), regionComposition(kPage, region(1, 2, 3, 2, {{1, 0, 0}})),
                                objectDataBlocks(kPage, 1, 0, c.top, c.bottom)});
        ASSERT_EQ(pages.size(), 1u) << c.name;
        ASSERT_EQ(pages[0].regions.size(), 1u) << c.name;
        EXPECT_EQ(subtest::rows(pages[0].regions[0]), c.rows) << c.name;
    }

    // Map tables start from the defaults for every object reference.
    subtitles::DvbSubDecoder d;
    Bytes loadsMap = tsbuild::cat({Bytes{0x20, 0x11, 0x11, 0x10}, subtest::bits("11 00 0 0 00")});
    Bytes usesMap = tsbuild::cat({Bytes{0x10}, subtest::bits("11 00 0 0 00")});
    // Both objects draw the 2-bit code 3 into a 4-bit region. The first has just mapped all four
    // codes to 1, while the second must get 15 from the default map, which gives 1 and 15 side by
    // side. The bottom fields hold only an end-of-line code, as an empty one would repeat the top
    // field.
    auto pages = decode(d, {pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}),
                            regionComposition(kPage, region(1, 2, 1, 2, {{1, 0, 0}, {2, 1, 0}})),
                            objectDataBlocks(kPage, 1, 0, loadsMap, Bytes{0xF0}), objectDataBlocks(kPage, 2, 0, usesMap, Bytes{0xF0})});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].regions.size(), 1u);
    EXPECT_EQ(pages[0].regions[0].pixels, (Row{1, 15}));
}

TEST(DisplaySet, SegmentRules) {
    struct Case {
        const char* name;
        std::vector<Bytes> segments;
        size_t pages;
    } cases[] = {
        {"no page composition, no page", {regionComposition(kPage, filled(1, 2, 2, 1, 1)), endOfDisplaySet(kPage)}, 0},
        {"end of display set emits the pending page", {pageComposition(kPage, 1, 0, 1, {}), endOfDisplaySet(kPage)}, 1},
        {"a second page composition emits the first page", {pageComposition(kPage, 1, 0, 1, {}), pageComposition(kPage, 1, 1, 0, {})}, 2},
        {"a page composition shorter than 2 bytes is skipped", {segment(0x10, kPage, {5})}, 0},
        {"unknown segment types are skipped", {segment(0x15, kPage, {1, 2, 3}), pageComposition(kPage, 1, 0, 1, {})}, 1},
    };
    for (const auto& c : cases) {
        subtitles::DvbSubDecoder d;
        EXPECT_EQ(decode(d, c.segments).size(), c.pages) << c.name;
    }

    // The walk stops at a segment that overruns the data, or at a byte that
    // is not a sync byte.
    subtitles::DvbSubDecoder d;
    // The length field promises 0x0040 bytes, but only two follow.
    Bytes overrun = {0x0F, 0x10, 0x00, 0x01, 0x00, 0x40, 5, 0};
    std::vector<subtitles::RenderedPage> pages;
    subtitles::RenderBudget budget;
    subtitles::decodeDisplaySet(d, tsbuild::cat({Bytes{0x20, 0x00}, overrun}), 0, budget, pages);
    EXPECT_TRUE(pages.empty());
    // The bad byte 0x0E is followed by a valid page composition. That no page appears shows that
    // the walk ends there and does not search for the next sync byte.
    subtitles::decodeDisplaySet(d, tsbuild::cat({Bytes{0x20, 0x00, 0x0E}, pageComposition(kPage, 1, 0, 1, {})}), 0, budget, pages);
    EXPECT_TRUE(pages.empty());
    // Data that does not begin with 0x20 is refused as a whole, even though the segment after it
    // is valid.
    subtitles::decodeDisplaySet(d, tsbuild::cat({Bytes{0x21, 0x00}, pageComposition(kPage, 1, 0, 1, {})}), 0, budget, pages);
    EXPECT_TRUE(pages.empty());
}

TEST(DisplaySet, RegionAndObjectSegments) {
    subtitles::DvbSubDecoder d;
    // Character-coded objects (coding method 1) are not stored.
    Bytes coded = objectDataBlocks(kPage, 3, 0, {0x11, 0x10}, {});
    // Byte 8 follows six bytes of segment header and two of object id. Setting 0x04 in it changes
    // the coding method from 0 to 1.
    coded[8] |= 0x04;
    // An object whose blocks overrun its segment is dropped.
    Bytes overrun = segment(0x13, kPage, {0, 4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x11});
    decode(d, {coded, overrun});
    EXPECT_TRUE(d.objects.empty());

    // Object references of type 1 and 2 carry two more bytes.
    Bytes regionData = {1, 0x0B, 0, 4, 0, 4, 0x08, 0, 0, 0};
    // The top two bits of the third byte are the type and the low 12 bits of each pair a
    // coordinate, so 40 02 F0 03 means type 1 at x 2, y 3. Unless AA BB is skipped, the next
    // reference would be read two bytes too early.
    tsbuild::append(regionData, {0x00, 0x07, 0x40, 0x02, 0xF0, 0x03, 0xAA, 0xBB});  // type 1 at (2, 3)
    tsbuild::append(regionData, {0x00, 0x08, 0x00, 0x01, 0xF0, 0x01});              // type 0 at (1, 1)
    tsbuild::append(regionData, {0x00, 0x09, 0x80, 0x01, 0xF0, 0x01});              // type 2 without its bytes
    decode(d, {segment(0x11, kPage, regionData)});
    const subtitles::SubRegion& r = d.regions.at(1);
    EXPECT_TRUE(r.fillFlag);
    EXPECT_EQ(r.depth, 2);
    // The truncated third reference is dropped without costing the region or the two references
    // before it.
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[0].objectId, 7);
    EXPECT_EQ(r.objects[0].x, 2);
    EXPECT_EQ(r.objects[0].y, 3);
    EXPECT_EQ(r.objects[1].objectId, 8);

    // The fill code comes from the field of the region's depth.
    struct Fill {
        // Byte 8 is the 8-bit code. In byte 9 the upper four bits are the 4-bit code and bits 2
        // and 3 the 2-bit one: 0x9F gives 9, and 0xF8 gives 2. Depth 5 is unknown and reads the
        // 2-bit field, so 0x0C gives 3.
        uint8_t depth, byte8, byte9, code;
    } fills[] = {{3, 0xC4, 0xFF, 0xC4}, {2, 0xC4, 0x9F, 0x9}, {1, 0xC4, 0xF8, 0x2}, {5, 0xC4, 0x0C, 0x3}};
    for (const auto& f : fills) {
        decode(d, {segment(0x11, kPage, {2, 0x08, 0, 1, 0, 1, uint8_t(f.depth << 2), 0, f.byte8, f.byte9})});
        EXPECT_EQ(d.regions.at(2).fillCode, f.code) << int(f.depth);
    }
}

TEST(DisplaySet, DisplaySizePersistsUntilTheNextDefinition) {
    subtitles::DvbSubDecoder d;
    EXPECT_EQ(decode(d, {pageComposition(kPage, 1, 0, 1, {})})[0].width, 720);
    decode(d, {displayDefinition(kPage, 0, 1280, 720)});
    // These pages are acquisition points, which discard regions and objects but must leave the
    // display size alone.
    auto p = decode(d, {pageComposition(kPage, 1, 0, 1, {})});
    EXPECT_EQ(p[0].width, 1280);
    EXPECT_EQ(p[0].height, 720);
    decode(d, {segment(0x14, kPage, {0, 0, 10, 0})});  // too short: ignored
    EXPECT_EQ(decode(d, {pageComposition(kPage, 1, 0, 1, {})})[0].width, 1280);
}

// ---- hostile input -----------------------------------------------------------

TEST(DisplaySet, AWidestRegionWithObjectsThatOverrunIt) {
    subtitles::DvbSubDecoder d;
    // A 4096-pixel wide region on a UHD display with an object placed at its
    // far corner whose lines run far past both edges.
    Bytes line = tsbuild::cat({Bytes{0x12}, subtest::bits("00000000 1 1111111 00000011 00000000 1 1111111 00000100 00000000 0 0000000"), Bytes{0xF0}});
    Bytes top;
    for (int i = 0; i < 200; ++i) tsbuild::append(top, line);
    // The region is wider than the display yet still allowed, because the limit is on area: 4096 *
    // 2000 = 8192000 pixels against 3840 * 2160 = 8294400.
    const size_t w = 4096, h = 2000;
    Region r = region(1, w, h, 3, {{1, 4000, 1990}, {1, 0, 0}});
    auto pages = decode(d, {displayDefinition(kPage, 0, 3840, 2160), pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}),
                            regionComposition(kPage, r), objectDataBlocks(kPage, 1, 0, top, {})});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].regions.size(), 1u);
    const auto& px = pages[0].regions[0].pixels;
    ASSERT_EQ(px.size(), w * h);
    EXPECT_EQ(px[1990 * w + 4000], 3);
    EXPECT_EQ(px[1990 * w + 4095], 3);
    EXPECT_EQ(px[1999 * w + 4095], 3);
    EXPECT_EQ(px[399 * w + 200], 4);
    EXPECT_EQ(px[400 * w + 200], 0);
}

// A page is rendered whole or left out: never sent without some of its
// regions, or with none, which would clear the screen.
TEST(DisplaySet, APageCoversAtMostWhatTheDisplayShows) {
    using Size = std::pair<uint16_t, uint16_t>;
    // The areas of the placed regions are added up, even where they overlap. 4096 x 2026 is
    // 8298496 pixels, one line of 4096 more than the 8294400 of a 3840 x 2160 screen, so it is
    // refused although it fits the display that was defined. The smaller cases add a single pixel
    // to a full HD screen.
    struct Case {
        const char* name;
        Size display;  // {0, 0}: no display definition (720 x 576)
        std::vector<Size> regions;      // region i has id i
        std::vector<uint8_t> placed;    // region ids of the page
        bool rendered;
    } cases[] = {
        {"a page may fill the largest display", {3840, 2160}, {{3840, 2160}}, {0}, true},
        {"or fill it in several regions", {3840, 2160}, {{1920, 2160}, {1920, 2160}}, {0, 1}, true},
        {"regions that cover more than the display leave their page out", {3840, 2160}, {{3840, 2160}, {1, 1}}, {0, 1}, false},
        {"a display defined larger than 3840 x 2160 grants no more", {4096, 4096}, {{4096, 2026}}, {0}, false},
        {"any display may take a full HD screen", {0, 0}, {{1920, 1080}}, {0}, true},
        {"but not more", {720, 576}, {{1920, 1080}, {1, 1}}, {0, 1}, false},
        {"a region placed twice counts twice", {1920, 1080}, {{1920, 1080}}, {0, 0}, false},
    };
    for (const auto& c : cases) {
        subtitles::DvbSubDecoder d;
        std::vector<Bytes> segments;
        if (c.display.first) segments.push_back(displayDefinition(kPage, 0, c.display.first, c.display.second));
        std::vector<PageRegion> placed;
        for (uint8_t id : c.placed) placed.push_back({id, 0, 0});
        segments.push_back(pageComposition(kPage, 1, 0, 1, placed));
        for (size_t i = 0; i < c.regions.size(); ++i)
            segments.push_back(regionComposition(kPage, filled(uint8_t(i), c.regions[i].first, c.regions[i].second, 1, 1)));
        auto pages = decode(d, segments);
        ASSERT_EQ(pages.size(), c.rendered ? 1u : 0u) << c.name;
        if (c.rendered) {
            EXPECT_EQ(pages[0].regions.size(), c.placed.size()) << c.name;
        }
    }
}

TEST(DisplaySet, OneFeedRendersABoundedReply) {
    // A full UHD screen, three times in one display set, then a page that
    // clears it: the feed renders the first, leaves out the two it has no
    // room for, and still passes on the clear.
    subtitles::DvbSubDecoder d;
    std::vector<PageRegion> screen{{1, 0, 0}};
    // Region 1 is defined once, and the later pages use state 0 so that it stays stored. Any other
    // state would discard it, and those pages would come out empty instead of being left out for
    // lack of room.
    std::vector<Bytes> segments{displayDefinition(kPage, 0, 3840, 2160), pageComposition(kPage, 1, 0, 1, screen),
                                regionComposition(kPage, filled(1, 3840, 2160, 3, 0x11)),
                                pageComposition(kPage, 1, 1, 0, screen), pageComposition(kPage, 1, 2, 0, screen),
                                pageComposition(kPage, 1, 3, 0, {})};
    subtitles::RenderBudget budget;
    std::vector<subtitles::RenderedPage> pages;
    subtitles::decodeDisplaySet(d, pesData(segments), 1, budget, pages);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].regions.size(), 1u);
    EXPECT_TRUE(pages[1].regions.empty());
    // Only the first page is charged: neither the two that were left out nor the clear may reduce
    // the budget.
    EXPECT_EQ(budget.replyBytes, subtitles::RenderBudget::kFeedReplyBytes - subtitles::replyBytes(3840, 2160, 3));

    // The next feed has a budget of its own.
    subtitles::RenderBudget next;
    pages.clear();
    // The decoder still holds region 1 although its pages were left out before, so a new budget is
    // enough to render it.
    subtitles::decodeDisplaySet(d, pesData({pageComposition(kPage, 1, 4, 0, screen)}), 2, next, pages);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].regions.size(), 1u);
}

TEST(DisplaySet, APageWhoseDrawingRunsOutOfStepsIsLeftOut) {
    // An object that covers a whole 3840 x 2160 2-bit region in runs of 284
    // pixels of code 1 (13 of them and one of 148 a line), placed `copies`
    // times: each copy stores 8.3 M pixels.
    std::string runs;
    // The eight length bits count from 29, so 11111111 is a run of 284 pixels and 01110111 one of
    // 148. Together 13 * 284 + 148 = 3840, exactly one line.
    for (int i = 0; i < 13; ++i) runs += "00 0 0 11 11111111 01 ";
    runs += "00 0 0 11 01110111 01  00 0 0 00";
    Bytes line = tsbuild::cat({Bytes{0x10}, subtest::bits(runs), Bytes{0xF0}});
    Bytes field;
    // 1080 lines are enough for a height of 2160 because the bottom field is left empty and
    // repeats the top one.
    for (int i = 0; i < 1080; ++i) tsbuild::append(field, line);
    for (size_t copies : {3, 5}) {
        subtitles::DvbSubDecoder d;
        Region r = region(1, 3840, 2160, 1, std::vector<RegionObject>(copies, RegionObject{7, 0, 0}));
        auto pages = decode(d, {displayDefinition(kPage, 0, 3840, 2160), pageComposition(kPage, 1, 0, 1, {{1, 0, 0}}),
                                regionComposition(kPage, r), objectDataBlocks(kPage, 7, 0, field, {})});
        // The expected outcome is worked out from kFeedSteps, so the test follows a change of that
        // limit. Three copies store 24883200 pixels and five store 41472000.
        if (copies * 3840 * 2160 < subtitles::RenderBudget::kFeedSteps) {
            ASSERT_EQ(pages.size(), 1u) << copies;
            EXPECT_EQ(pages[0].regions[0].pixels.front(), 1) << copies;
            EXPECT_EQ(pages[0].regions[0].pixels.back(), 1) << copies;
        } else {
            EXPECT_TRUE(pages.empty()) << copies;
        }
    }
}

TEST(DisplaySet, StoredObjectDataIsBounded) {
    subtitles::DvbSubDecoder d;
    Bytes block(32000, 0xF0);
    // Both fields are 32000 bytes, so each object takes 64000 of the bound. The division rounds
    // down, and the five ids beyond it must not add to the stored objects.
    size_t fits = subtitles::kMaxObjectBytes / 64000;
    for (uint16_t id = 0; id < fits + 5; ++id) decode(d, {objectDataBlocks(kPage, id, 0, block, block)});
    EXPECT_EQ(d.objects.size(), fits);
    EXPECT_LE(d.objectBytes, subtitles::kMaxObjectBytes);
    // Replacing an object that is held already still works at the bound.
    decode(d, {objectDataBlocks(kPage, 0, 1, Bytes{0x10}, {})});
    EXPECT_EQ(d.objects.at(0).topField, Bytes{0x10});
    // An acquisition point frees the budget.
    decode(d, {pageComposition(kPage, 1, 0, 1, {})});
    // The counter has to return to exactly 0 along with the objects. Any bytes left in it would
    // shrink the room for later objects for as long as the decoder lives.
    EXPECT_EQ(d.objectBytes, 0u);
}

}  // namespace
