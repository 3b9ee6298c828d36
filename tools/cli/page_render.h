// What korvane-cli shows of decoded pages: a subtitle page composed into an
// RGBA picture (terminal preview with half blocks and 24-bit colours, or a
// PPM / PAM file) and a teletext page as coloured terminal text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace cli {

// Packed R << 24 | G << 16 | B << 8 | A, as the service writes colours.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// The regions of one page of dvbsubFeed's result, placed on a transparent
// picture of the page's display size. Regions are clipped to it.
Picture composeSubtitlePage(const json::Value& page);

// The part of the picture that shows anything (with a small margin), scaled
// down to at most `columns` characters, two pixels per character cell,
// over a dark grey background. Empty when nothing is visible.
std::string terminalPreview(const Picture& picture, int columns);

// P6 on black, or P7 RGB_ALPHA with the transparency kept.
std::string ppmImage(const Picture& picture);
std::string pamImage(const Picture& picture);

// ttxPage's page object as 25 lines of text with ANSI 24-bit colours;
// concealed text shows as spaces unless `reveal`.
std::string teletextAnsi(const json::Value& page, bool reveal);

}  // namespace cli
