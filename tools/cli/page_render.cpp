/*
 * Turns decoded pages, given as JSON, into text or image bytes. Subtitle regions are first
 * composed into a Picture of 32-bit pixels with red in the top byte and alpha in the lowest; the
 * preview, PPM and PAM writers all work from that. Teletext skips the picture and goes from cells
 * straight to characters. Both terminal forms send their colours through a Pen, which is made anew
 * for each line because each line ends with a reset.
 */
#include "page_render.h"

#include <algorithm>
#include <cstdio>

#include "subtitles/base64.h"

namespace cli {
namespace {

constexpr uint32_t kBackdrop = 0x202020FF;  // where a terminal preview is transparent

uint8_t channel(uint32_t c, int shift) { return uint8_t(c >> shift & 0xFF); }

// `c` drawn over an opaque `under` with its alpha.
uint32_t over(uint32_t c, uint32_t under) {
    // Adding 127 before dividing by 255 rounds to the nearest value: 255 at alpha 128 over 0 gives
    // 32767 / 255, which is 128. The result is always opaque.
    uint32_t a = c & 0xFF;
    uint32_t out = 0xFF;
    for (int shift : {24, 16, 8}) {
        uint32_t v = (channel(c, shift) * a + channel(under, shift) * (255 - a) + 127) / 255;
        out |= v << shift;
    }
    return out;
}

void appendColour(std::string& out, const char* kind, uint32_t c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%s;2;%u;%u;%um", kind, channel(c, 24), channel(c, 16), channel(c, 8));
    out += buf;
}

// Writes colour changes only, so that runs of one colour cost nothing.
class Pen {
public:
    void colours(std::string& out, uint32_t fg, uint32_t bg) {
        if (fg != fg_) appendColour(out, "38", fg_ = fg);
        if (bg != bg_) appendColour(out, "48", bg_ = bg);
    }
    void style(std::string& out, const std::string& sgr) {
        if (sgr == style_) return;
        out += "\x1b[" + sgr + "m";
        style_ = sgr;
        // Each style string starts with 0, which resets the terminal's colours too, so both must
        // be sent again. The colours passed in have alpha 0xFF, hence 1 never equals one of them.
        fg_ = bg_ = 1;  // a reset forgets the colours; 1 is no colour we write
    }

private:
    uint32_t fg_ = 1, bg_ = 1;
    std::string style_ = "0";
};

std::string header(const char* magic, const Picture& p, const char* extra) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s\n%s%d %d\n255\n", magic, extra, p.width, p.height);
    return buf;
}

// A block of the picture averaged (with alpha weights) and drawn on the backdrop.
uint32_t sample(const Picture& p, int x0, int y0, int scale) {
    // Weighting by alpha keeps the colour hidden in transparent pixels out of the mean. One opaque
    // white pixel among four gives colour 255 with alpha 63, which over the backdrop becomes 87
    // per channel instead of a dark fringe.
    uint64_t sum[3] = {0, 0, 0}, alpha = 0, count = 0;
    for (int y = y0; y < std::min(y0 + scale, p.height); ++y)
        for (int x = x0; x < std::min(x0 + scale, p.width); ++x) {
            uint32_t c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
            uint32_t a = c & 0xFF;
            sum[0] += uint64_t(channel(c, 24)) * a;
            sum[1] += uint64_t(channel(c, 16)) * a;
            sum[2] += uint64_t(channel(c, 8)) * a;
            alpha += a;
            ++count;
        }
    if (count == 0 || alpha == 0) return kBackdrop;
    uint32_t c = uint32_t(sum[0] / alpha) << 24 | uint32_t(sum[1] / alpha) << 16 | uint32_t(sum[2] / alpha) << 8 |
                 uint32_t(alpha / count);
    return over(c, kBackdrop);
}

// The index is a set of bits: 1 for red, 2 for green, 4 for blue, so 3 is yellow.
constexpr uint32_t kTeletextColours[8] = {0x000000FF, 0xFF0000FF, 0x00FF00FF, 0xFFFF00FF,
                                          0x0000FFFF, 0xFF00FFFF, 0x00FFFFFF, 0xFFFFFFFF};

// A sextant mosaic as one character: the Symbols for Legacy Computing block
// holds the 60 patterns that are not already a space or a half or full block.
std::string sextant(int pattern) {
    if (pattern == 0) return " ";
    if (pattern == 21) return "\u258C";
    if (pattern == 42) return "\u2590";
    if (pattern == 63) return "\u2588";
    // The block runs on without the left half (21) and right half (42), so patterns beyond them
    // move down: 20 is 0x1FB13 and 22 is 0x1FB14. The code point is then written as four bytes of
    // UTF-8; pattern 1 becomes F0 9F AC 80.
    uint32_t cp = 0x1FB00 + uint32_t(pattern - 1 - (pattern > 21) - (pattern > 42));
    std::string s;
    s += char(0xF0 | cp >> 18);
    s += char(0x80 | (cp >> 12 & 0x3F));
    s += char(0x80 | (cp >> 6 & 0x3F));
    s += char(0x80 | (cp & 0x3F));
    return s;
}

int memberInt(const json::Value& v, const char* key, int fallback = 0) {
    const json::Value& m = v.get(key);
    return m.isNumber() ? int(m.number) : fallback;
}

}  // namespace

Picture composeSubtitlePage(const json::Value& page) {
    Picture p;
    // The limit bounds the allocation below, whatever size the page claims.
    p.width = std::clamp(memberInt(page, "width"), 0, 8192);
    p.height = std::clamp(memberInt(page, "height"), 0, 8192);
    // Zero has alpha 0, so whatever no region covers stays transparent.
    p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
    for (const json::Value& r : page.get("regions").array) {
        int x0 = memberInt(r, "x"), y0 = memberInt(r, "y"), w = memberInt(r, "width"), h = memberInt(r, "height");
        std::vector<uint8_t> indices = subtitles::decodeLenientBase64(r.stringOr("pixels", ""));
        const auto& palette = r.get("palette").array;
        // A region with fewer indices than its size needs is left out whole, which keeps the
        // lookup below within the data.
        if (w <= 0 || h <= 0 || indices.size() < size_t(w) * size_t(h)) continue;
        for (int y = 0; y < h && y0 + y < p.height; ++y)
            for (int x = 0; x < w && x0 + x < p.width; ++x) {
                uint8_t i = indices[size_t(y) * size_t(w) + size_t(x)];
                // Pixels are replaced, not blended, so a later region wins where two overlap, even
                // with a transparent colour. An index beyond the palette leaves the pixel as it
                // was.
                if (i < palette.size()) p.pixels[size_t(y0 + y) * size_t(p.width) + size_t(x0 + x)] = uint32_t(palette[i].number);
            }
    }
    return p;
}

std::string terminalPreview(const Picture& p, int columns) {
    // Starts as an empty box, inside out; `right` stays at -1 when no pixel is visible, and the
    // preview is then an empty string.
    int left = p.width, right = -1, top = p.height, bottom = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.pixels[size_t(y) * size_t(p.width) + size_t(x)] & 0xFF) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    const int margin = 4;
    left = std::max(0, left - margin);
    top = std::max(0, top - margin);
    right = std::min(p.width - 1, right + margin);
    bottom = std::min(p.height - 1, bottom + margin);
    int width = right - left + 1;
    // Rounded up so that the line fits: 720 pixels in 132 columns give a scale of 6 and 120
    // characters.
    int scale = std::max(1, (width + columns - 1) / std::max(1, columns));
    std::string out;
    for (int y = top; y <= bottom; y += 2 * scale) {
        Pen pen;
        for (int x = left; x <= right; x += scale) {
            // One character shows two blocks, one above the other, which is why `y` advances by
            // twice the scale. When the crop ends after the upper block, the lower half is plain
            // backdrop.
            pen.colours(out, sample(p, x, y, scale), y + scale <= bottom ? sample(p, x, y + scale, scale) : kBackdrop);
            out += "\u2580";  // upper half block: foreground above, background below
        }
        out += "\x1b[0m\n";
    }
    return out;
}

std::string ppmImage(const Picture& p) {
    std::string out = header("P6", p, "");
    for (uint32_t c : p.pixels) {
        // P6 has no alpha channel, so the picture is laid on black first; pamImage() keeps colour
        // and alpha as they are.
        uint32_t o = over(c, 0x000000FF);
        out += char(channel(o, 24));
        out += char(channel(o, 16));
        out += char(channel(o, 8));
    }
    return out;
}

std::string pamImage(const Picture& p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", p.width,
                  p.height);
    std::string out = buf;
    for (uint32_t c : p.pixels)
        for (int shift : {24, 16, 8, 0}) out += char(channel(c, shift));
    return out;
}

std::string teletextAnsi(const json::Value& page, bool reveal) {
    std::string out;
    for (const json::Value& row : page.get("rows").array) {
        Pen pen;
        for (const json::Value& cell : row.array) {
            std::string sgr = "0";
            if (memberInt(cell, "x")) sgr += ";5";  // flash as blink
            if (memberInt(cell, "d")) sgr += ";1";  // double height as bold
            pen.style(out, sgr);
            pen.colours(out, kTeletextColours[memberInt(cell, "f", 7) & 7], kTeletextColours[memberInt(cell, "b", 0) & 7]);
            // -1 marks a cell without a mosaic, since 0 is a valid, empty pattern.
            int mosaic = memberInt(cell, "m", -1);
            // Tested before the contents, so concealed mosaics are hidden as well as text. The
            // space keeps the column and the background colour.
            if (memberInt(cell, "h") && !reveal) out += " ";
            else if (mosaic >= 0) out += sextant(mosaic & 63);
            else out += cell.stringOr("c", " ");
        }
        out += "\x1b[0m\n";
    }
    return out;
}

}  // namespace cli
