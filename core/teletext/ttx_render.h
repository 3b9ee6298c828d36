// Rendering of teletext rows into cells: level 1 spacing attributes,
// national option subsets, mosaics with hold, double height, and the
// characters that X/26 enhancement packets place (a part of level 1.5).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "teletext/ttx_decoder.h"

namespace teletext {

struct TtxCell {
    std::string text = " ";  // UTF-8; empty for a mosaic
    int8_t fg = 7;           // 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white
    int8_t bg = 0;
    int8_t mosaic = -1;      // sextants 0..63 (bit 0 top left ... bit 5 bottom right), -1 for none
    bool separated = false;
    int8_t size = 0;         // 0 normal, 1 upper half of double height, 2 lower half
    bool flash = false;
    bool conceal = false;
    bool box = false;
};

using TtxRow = std::array<TtxCell, kColumns>;

// Texts that enhancement packets put at row * 40 + column.
using EnhancementTexts = std::map<int, std::string>;
EnhancementTexts enhancementTexts(const TtxSubpage& subpage);

// One row of character codes into cells. Double height takes effect only
// where `doubleHeight` allows it.
TtxRow renderRow(const CharRow& codes, int nationalOption, int row, bool doubleHeight,
                 const EnhancementTexts* texts = nullptr);

// All 25 rows of a subpage, with the lower halves of double-height rows.
std::vector<TtxRow> renderPage(const TtxSubpage& subpage);

// The latest header as row 0 of a page.
TtxRow renderHeader(const TtxDecoder& decoder);

}  // namespace teletext
