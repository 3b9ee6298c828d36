/*
 * Converts CLUT entries from Y, Cr, Cb and transparency to packed RGBA, and builds the default
 * tables once, on first use, for every caller to share.
 */
#include "subtitles/clut.h"

#include <algorithm>
#include <cmath>

namespace subtitles {
namespace {

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r << 24 | g << 16 | b << 8 | a; }

// Rounds to nearest and clamps before the cast, because converting a negative or too large double
// to an unsigned integer is undefined.
uint32_t channel(double v) { return uint32_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

}  // namespace

uint32_t entryColour(int y, int cr, int cb, int t) {
    if (y == 0) return 0;
    double crp = cr - 128.0, cbp = cb - 128.0;
    return rgba(channel(y + 1.402 * crp), channel(y - 0.344136 * cbp - 0.714136 * crp), channel(y + 1.772 * cbp),
                uint32_t(255 - t));
}

const SubClut& defaultClut() {
    static const SubClut clut = [] {
        SubClut c;
        c.two = {0, rgba(255, 255, 255, 255), rgba(0, 0, 0, 255), rgba(127, 127, 127, 255)};
        for (uint32_t i = 1; i < 16; ++i) {
            uint32_t level = i < 8 ? 255 : 127;
            c.four[i] = rgba(level * (i & 1), level * (i >> 1 & 1), level * (i >> 2 & 1), 255);
        }
        for (uint32_t i = 1; i < 8; ++i) c.eight[i] = rgba(255 * (i & 1), 255 * (i >> 1 & 1), 255 * (i >> 2 & 1), 63);
        for (uint32_t i = 8; i < 256; ++i) {
            // Each channel adds up two bits of the index: for 0x11, bits 0 and 4 give red 85 + 170
            // = 255, with green and blue 0.
            auto level = [i](int low, int high) { return 85 * (i >> low & 1) + 170 * (i >> high & 1); };
            uint32_t a = (i & 0x88) == 0 ? 255 : 127;
            c.eight[i] = rgba(level(0, 4), level(1, 5), level(2, 6), a);
        }
        return c;
    }();
    return clut;
}

}  // namespace subtitles
