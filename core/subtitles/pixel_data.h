// Pixel-data sub-blocks of DVB subtitle objects (EN 300 743, 7.2.5.1):
// 2-, 4- and 8-bit/pixel code strings, map-table loads and line ends,
// drawn into a region's bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace subtitles {

struct MapTables {
    std::array<uint8_t, 4> twoToFour{0x0, 0x7, 0x8, 0xF};
    std::array<uint8_t, 4> twoToEight{0x00, 0x77, 0x88, 0xFF};
    std::array<uint8_t, 16> fourToEight{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
};

struct Canvas {
    uint8_t* pixels;  // width * height bytes
    int32_t width;
    int32_t height;
    int32_t depth;  // coded region_depth of the region
};

// Decodes one field block with its first line at `line` and its lines
// starting at column `x`; a pixel outside the canvas is counted but not
// stored. Map tables loaded here stay in `maps`. Every code read and every
// pixel stored costs one of `steps`; decoding stops when they run out.
void decodeField(std::span<const uint8_t> block, int64_t line, int64_t x, const Canvas& canvas, MapTables& maps,
                 uint64_t& steps);

}  // namespace subtitles
