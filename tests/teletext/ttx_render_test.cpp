/*
 * Feeds teletext codes to the renderer and compares the resulting cells with expected ones written
 * in a short notation. Row tests hand a row of codes straight to renderRow; page tests build
 * packets, run them through a decoder by way of subpage and give the stored result to renderPage.
 * Where attributes matter, describe turns cells into strings, so that a mismatch prints readably;
 * other checks look at the text or size alone. The tests share no state, as each builds its own
 * codes or decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teletext_fixture.h"

namespace {

using namespace tsbuild::ttx;
using ttxtest::Bytes;

// A cell in short: its text in quotes (or m<pattern>), f<fg>, b<bg>, then
// s, d<size>, x (flash), h (conceal), o (box) where they apply.
std::string describe(const teletext::TtxCell& c) {
    // A mosaic value of 0 is still a mosaic, with no sextant set, so the check is >= 0; a negative
    // value means that the cell holds text.
    std::string s = c.mosaic >= 0 ? "m" + std::to_string(c.mosaic) : "'" + c.text + "'";
    s += " f" + std::to_string(c.fg) + " b" + std::to_string(c.bg);
    if (c.separated) s += " s";
    // Size is 0 for normal, 1 for a double-height cell and 2 for its lower half in the row below,
    // so normal cells get no d mark.
    if (c.size) s += " d" + std::to_string(c.size);
    if (c.flash) s += " x";
    if (c.conceal) s += " h";
    if (c.box) s += " o";
    return s;
}

std::vector<std::string> describe(const teletext::TtxRow& row, size_t columns) {
    // Only the leading columns are read, so a case lists the cells it cares about and leaves the
    // rest of the row unchecked.
    std::vector<std::string> out;
    for (size_t i = 0; i < columns; ++i) out.push_back(describe(row[i]));
    return out;
}

struct RowCase {
    const char* name;
    // A plain literal converts only up to its first NUL, so codes that contain 0x00 need the
    // constructor with a length: the last case of SpacingAttributes passes 6 for five control
    // codes and the A.
    std::string codes;
    std::vector<std::string> cells;  // the first cells.size() columns
    bool doubleHeight = true;
};

// Separates codes that act on their own cell from those that act on the next. In \x02\x1DX\x1CY
// the colour code's own cell is still f7, while 0x1D already shows b2 in its cell and 0x1C already
// shows b0.
TEST(TtxRender, SpacingAttributes) {
    // Literals are split where a hex digit follows an escape, since "\x01AB" would be read as one
    // long escape. A mosaic's number is the low five bits of its code plus bit 6 moved down to bit
    // 5: 0x7F gives 31 + 32 = 63, 0x60 gives 32. Codes such as 0x41, with bit 5 clear, stay
    // letters in mosaic mode.
    RowCase cases[] = {
        {"an alphanumeric colour acts after its cell", "\x01" "AB", {"' ' f7 b0", "'A' f1 b0", "'B' f1 b0"}},
        {"new background takes the foreground colour, black background ends it", "\x02\x1DX\x1CY",
         {"' ' f7 b0", "' ' f2 b2", "'X' f2 b2", "' ' f2 b0", "'Y' f2 b0"}},
        {"mosaic codes, with capitals blasting through", "\x11\x21\x7F\x41\x60",
         {"' ' f7 b0", "m1 f1 b0", "m63 f1 b0", "'A' f1 b0", "m32 f1 b0"}},
        {"separated mosaics until contiguous", "\x12\x1A\x3F\x19\x3F",
         {"' ' f7 b0", "' ' f2 b0", "m31 f2 b0 s", "' ' f2 b0", "m31 f2 b0"}},
        {"flash, conceal and box switch at their own moments", "\x08" "A\x09" "B\x18" "C\x03" "D\x0B" "E\x0A" "F",
         {"' ' f7 b0", "'A' f7 b0 x", "' ' f7 b0", "'B' f7 b0", "' ' f7 b0 h", "'C' f7 b0 h", "' ' f7 b0 h",
          "'D' f3 b0", "' ' f3 b0", "'E' f3 b0 o", "' ' f3 b0 o", "'F' f3 b0"}},
        {"a mosaic colour also ends conceal", "\x18\x12\x3F", {"' ' f7 b0 h", "' ' f7 b0 h", "m31 f2 b0"}},
        {"double height where allowed", "\x0D" "A\x0C" "B", {"' ' f7 b0", "'A' f7 b0 d1", "' ' f7 b0", "'B' f7 b0"}},
        {"double height where not allowed", "\x0D" "A", {"' ' f7 b0", "'A' f7 b0"}, false},
        {"codes that change nothing", std::string("\x00\x0E\x0F\x10\x1B" "A", 6), {"' ' f7 b0", "' ' f7 b0", "' ' f7 b0", "' ' f7 b0", "' ' f7 b0", "'A' f7 b0"}},
    };
    for (const auto& c : cases) {
        teletext::CharRow codes = ttxtest::codes(c.codes);
        teletext::TtxRow row = teletext::renderRow(codes, 0, 5, c.doubleHeight);
        EXPECT_EQ(describe(row, c.cells.size()), c.cells) << c.name;
    }
}

// After 0x1E, a control code's cell repeats the last mosaic instead of a space. In
// \x11\x1E\x35\x13\x35 the cell of 0x13 shows m21 still in f1, because the new colour starts one
// cell later. A code that forgets the mosaic may still show it in its own cell: 0x0D and 0x01 do,
// while 0x0C after double height is blank at once.
TEST(TtxRender, HeldMosaics) {
    RowCase cases[] = {
        {"an attribute after a mosaic shows the held mosaic", "\x11\x1E\x35\x13\x35",
         {"' ' f7 b0", "' ' f1 b0", "m21 f1 b0", "m21 f1 b0", "m21 f3 b0"}},
        {"the held mosaic keeps its own separation", "\x11\x1E\x1A\x35\x19",
         {"' ' f7 b0", "' ' f1 b0", "' ' f1 b0", "m21 f1 b0 s", "m21 f1 b0 s"}},
        {"double height after a mosaic forgets it", "\x11\x1E\x35\x0D\x09",
         {"' ' f7 b0", "' ' f1 b0", "m21 f1 b0", "m21 f1 b0", "' ' f1 b0 d1"}},
        {"normal size after double height forgets it", "\x11\x1E\x0D\x35\x0C",
         {"' ' f7 b0", "' ' f1 b0", "' ' f1 b0", "m21 f1 b0 d1", "' ' f1 b0"}},
        {"an alphanumeric colour forgets it", "\x11\x1E\x35\x01\x12\x13",
         {"' ' f7 b0", "' ' f1 b0", "m21 f1 b0", "m21 f1 b0", "' ' f1 b0", "' ' f2 b0"}},
        {"release ends holding after its cell", "\x11\x1E\x35\x1F\x13", {"' ' f7 b0", "' ' f1 b0", "m21 f1 b0", "m21 f1 b0", "' ' f1 b0"}},
        {"a letter does not replace the held mosaic", "\x11\x1E\x35\x41\x13", {"' ' f7 b0", "' ' f1 b0", "m21 f1 b0", "'A' f1 b0", "m21 f1 b0"}},
    };
    for (const auto& c : cases) {
        // Double height stays allowed here because two of the cases rely on a size change to drop
        // the held mosaic.
        teletext::TtxRow row = teletext::renderRow(ttxtest::codes(c.codes), 0, 5, true);
        EXPECT_EQ(describe(row, c.cells.size()), c.cells) << c.name;
    }
}

TEST(TtxRender, ParityErrorsShowAsSpacesWithTheCurrentAttributes) {
    teletext::CharRow codes = ttxtest::codes("\x12\x1D\x7F");
    // A code of -1 stands for a byte that failed its parity check. The row is in mosaic mode with
    // a green background by then, so the two bad cells must keep f2 b2 yet come out as text
    // spaces, not as mosaics.
    codes[3] = -1;
    codes[4] = -1;
    teletext::TtxRow row = teletext::renderRow(codes, 0, 5, true);
    EXPECT_EQ(describe(row, 5), (std::vector<std::string>{"' ' f7 b0", "' ' f2 b2", "m63 f2 b2", "' ' f2 b2", "' ' f2 b2"}));
}

// Options change only certain code positions: 0x23 is £ under 0 and 7 but é under 4, while 0x41
// stays A under 5.
TEST(TtxRender, NationalOptions) {
    struct Case {
        int option;
        char code;
        std::string text;
    } cases[] = {
        {0, 0x23, "£"}, {0, 0x5F, "#"}, {0, 0x7C, "‖"}, {1, 0x40, "§"}, {1, 0x7E, "ß"}, {2, 0x24, "¤"},
        {3, 0x60, "ù"}, {4, 0x23, "é"}, {5, 0x5B, "á"}, {6, 0x7E, "š"}, {7, 0x23, "£"}, {5, 0x41, "A"},
        {6, 0x7F, "■"},
    };
    for (const auto& c : cases) {
        teletext::TtxRow row = teletext::renderRow(ttxtest::codes(std::string(1, c.code)), c.option, 1, true);
        // The code is cast to int so that a failure prints its number and not the character.
        EXPECT_EQ(row[0].text, c.text) << "option " << c.option << " code " << int(c.code);
    }
}

// ---- pages ------------------------------------------------------------------------

teletext::TtxSubpage subpage(const std::vector<Bytes>& packets) {
    // The packets must include a page header, because begin() is dereferenced without a check for
    // an empty map. With several pages or subpages, only the first in map order comes back. It can
    // be moved out since the decoder ends with this call.
    teletext::TtxDecoder d;
    ttxtest::feed(d, packets);
    return std::move(d.pages.begin()->second.begin()->second);
}

TEST(TtxRender, PageRows) {
    teletext::TtxSubpage s = subpage({headerPacket(1, 0x00, 0, {}, "HEAD"), rowPacket(1, 2, "two")});
    s.chars[0][0] = 'X';  // columns 0-7 of row 0 are never shown
    auto rows = teletext::renderPage(s);
    // Rows 0 to 24 are all present although only 0 and 2 were sent; row 1 comes out as 40 spaces.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(ttxtest::text(rows[0]).substr(0, 12), "        HEAD");
    EXPECT_EQ(ttxtest::text(rows[1]), std::string(40, ' '));
    EXPECT_EQ(ttxtest::text(rows[2]).substr(0, 4), "two ");
}

TEST(TtxRender, DoubleHeight) {
    struct Case {
        const char* name;
        int row;
        bool lowerHalf;  // the row below becomes the lower half
    } cases[] = {{"row 1", 1, true}, {"row 22 makes row 23 its lower half", 22, true},
                 {"row 23", 23, false}, {"row 24", 24, false}};
    for (const auto& c : cases) {
        // The three control codes fill columns 0 to 2, which puts the B in column 3. The final
        // 0x0A ends the box only after its own cell, column 6.
        std::vector<Bytes> packets = {headerPacket(1, 0x00, 0, {}, ""), rowPacket(1, uint8_t(c.row), "\x0B\x05\x0D" "Big\x0A")};
        if (c.row < 24) packets.push_back(rowPacket(1, uint8_t(c.row + 1), "below"));
        teletext::TtxSubpage s = subpage(packets);
        auto rows = teletext::renderPage(s);
        ASSERT_EQ(rows.size(), 25u) << c.name;
        EXPECT_EQ(describe(rows[size_t(c.row)][3]), c.lowerHalf ? "'B' f5 b0 d1 o" : "'B' f5 b0 o") << c.name;
        if (!c.lowerHalf) continue;
        // The lower half repeats the upper row's text and colours with d2, and "below" is not
        // shown. Columns 0 to 2 precede the size change, so they have no d mark.
        EXPECT_EQ(describe(rows[size_t(c.row) + 1], 8),
                  (std::vector<std::string>{"' ' f7 b0", "' ' f7 b0 o", "' ' f5 b0 o", "'B' f5 b0 d2 o", "'i' f5 b0 d2 o",
                                            "'g' f5 b0 d2 o", "' ' f5 b0 d2 o", "' ' f5 b0 d2"}))
            << c.name;
    }
    // In the header row double height has no effect.
    teletext::TtxSubpage s = subpage({headerPacket(1, 0x00, 0, {}, "\x0D" "Big")});
    // Header text starts at column 8, where 0x0D sits, so column 9 holds the B that would
    // otherwise be enlarged.
    EXPECT_EQ(teletext::renderPage(s)[0][9].size, 0);
}

// A triplet is address, mode, data. Addresses below 40 are columns; with mode 0x04, address 40
// selects row 24 and 43 selects row 3. So {43, 0x04, 0}, {10, 0x12, 'e'} puts é at row 3, column
// 10. Mode 0x10 ignores the national subset: 0x23 gives # here, though option 0 shows £ for it in
// ordinary text.
TEST(TtxRender, EnhancementCharacters) {
    struct Case {
        const char* name;
        std::vector<Triplet> triplets;
        int row, column;
        std::string text;
    } cases[] = {
        {"a diacritical mark composes", {{43, 0x04, 0}, {10, 0x12, 'e'}}, 3, 10, "é"},
        {"caron on Z", {{43, 0x04, 0}, {10, 0x1F, 'Z'}}, 3, 10, "Ž"},
        {"no precomposed character: letter and combining mark", {{43, 0x04, 0}, {10, 0x12, 'q'}}, 3, 10, "q\u0301"},
        {"low line never composes", {{43, 0x04, 0}, {10, 0x1C, 'e'}}, 3, 10, "e\u0332"},
        {"0x7F with a mark", {{43, 0x04, 0}, {10, 0x12, 0x7F}}, 3, 10, "■\u0301"},
        {"a G2 character", {{43, 0x04, 0}, {10, 0x0F, 0x56}}, 3, 10, "€"},
        {"a G2 combining mark stands after a space", {{43, 0x04, 0}, {10, 0x0F, 0x48}}, 3, 10, " \u0308"},
        {"a G0 character", {{43, 0x04, 0}, {10, 0x10, 0x23}}, 3, 10, "#"},
        {"address 40 sets row 24", {{40, 0x04, 0}, {1, 0x10, 'Q'}}, 24, 1, "Q"},
        {"row 0 by address 63, mode 7", {{43, 0x04, 0}, {63, 0x07, 0}, {12, 0x10, 'Q'}}, 0, 12, "Q"},
        {"the active row starts at 0", {{12, 0x10, 'Q'}}, 0, 12, "Q"},
        {"a later triplet wins", {{43, 0x04, 0}, {10, 0x10, 'Q'}, {10, 0x10, 'R'}}, 3, 10, "R"},
        {"data below 0x20 places nothing", {{43, 0x04, 0}, {10, 0x10, 0x1F}}, 3, 10, "t"},
        {"other modes place nothing", {{43, 0x04, 0}, {10, 0x05, 'Q'}}, 3, 10, "t"},
        {"the termination marker ends processing", {{43, 0x04, 0}, {63, 0x1F, 0}, {10, 0x10, 'Q'}}, 3, 10, "t"},
    };
    for (const auto& c : cases) {
        // Row 3 is filled with t through column 11, so a t left at column 10 proves that the
        // triplet placed nothing.
        teletext::TtxSubpage s = subpage({headerPacket(1, 0x00, 0, {}, ""), rowPacket(1, 3, "tttttttttttt"), enhancementPacket(1, 0, c.triplets)});
        auto rows = teletext::renderPage(s);
        EXPECT_EQ(rows[size_t(c.row)][size_t(c.column)].text, c.text) << c.name;
    }

    // Packets are read in designation order, and only text cells take the
    // texts. (All 13 triplets are used: a termination marker would end the
    // processing before designation 5.)
    std::vector<Triplet> designation2 = {{43, 0x04, 0}, {0, 0x10, 'Q'}, {1, 0x10, 'Q'}};
    designation2.resize(13, Triplet{2, 0x10, 'W'});
    teletext::TtxSubpage s = subpage({headerPacket(1, 0x00, 0, {}, ""), rowPacket(1, 3, "\x11\x7F" "A\x22"),
                                      enhancementPacket(1, 5, {{43, 0x04, 0}, {2, 0x10, 'X'}}),
                                      enhancementPacket(1, 2, designation2)});
    auto rows = teletext::renderPage(s);
    // Column 2 gets W from designation 2 and then X from designation 5, although 5 was sent first.
    // X keeps the f1 of the A it replaces. The Q triplets leave the control code's cell and the
    // mosaic as they were.
    EXPECT_EQ(describe(rows[3], 4), (std::vector<std::string>{"' ' f7 b0", "m63 f1 b0", "'X' f1 b0", "m2 f1 b0"}));
}

}  // namespace
