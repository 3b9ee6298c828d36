/*
 * Turns stored 7-bit codes into rows of cells. renderPage() first collects the texts that
 * enhancement packets place, then hands one row at a time to renderRow(), which walks the columns
 * with a RowState that starts afresh in each row. Spacing attributes change that state either
 * before their own cell is written, in setAt(), or after it, in setAfter(), so the order of those
 * calls decides where an attribute begins. renderPage() adds the lower row for double height;
 * renderHeader() uses the same row code for the decoder's latest header.
 */
#include "teletext/ttx_render.h"

#include "teletext/charsets.h"
#include "unicode/utf.h"

namespace teletext {
namespace {

constexpr char32_t kBlackSquare = 0x25A0;

enum Attribute : uint8_t {
    kAlphaBlack = 0x00,
    kAlphaWhite = 0x07,
    kFlash = 0x08,
    kSteady = 0x09,
    kEndBox = 0x0A,
    kStartBox = 0x0B,
    kNormalSize = 0x0C,
    kDoubleHeight = 0x0D,
    kMosaicRed = 0x11,
    kMosaicWhite = 0x17,
    kConceal = 0x18,
    kContiguous = 0x19,
    kSeparated = 0x1A,
    kBlackBackground = 0x1C,
    kNewBackground = 0x1D,
    kHold = 0x1E,
    kRelease = 0x1F,
};

struct RowState {
    TtxCell attributes;  // fg, bg, size, flash, conceal and box as they stand
    bool mosaics = false;
    bool separated = false;
    bool hold = false;
    int8_t heldMosaic = -1;
    bool heldSeparated = false;

    // A blank cell with the attributes (built field by field: copying the
    // attributes' text only to overwrite it trips g++ 12's -Wrestrict at -O3).
    TtxCell cell() const {
        TtxCell c;
        c.fg = attributes.fg;
        c.bg = attributes.bg;
        c.size = attributes.size;
        c.flash = attributes.flash;
        c.conceal = attributes.conceal;
        c.box = attributes.box;
        return c;
    }
};

std::string utf8(char32_t c) {
    std::string s;
    unicode::appendUtf8(s, c);
    return s;
}

// The character data placed at a column with mode `mode` (0x0F-0x1F), or
// empty when the triplet places nothing.
std::string placedText(uint8_t mode, uint8_t data) {
    if (data < 0x20) return {};
    if (mode == 0x0F) {
        char32_t c = g2Char(data);
        // A combining mark on its own gets a space to sit on.
        std::string s = c >= 0x300 && c <= 0x36F ? " " : "";
        unicode::appendUtf8(s, c);
        return s;
    }
    char32_t base = data == 0x7F ? kBlackSquare : char32_t(data);
    if (mode == 0x10) return utf8(base);
    if (mode < 0x11 || mode > 0x1F) return {};
    // Modes 0x11-0x1F select the marks at 0x41-0x4F of G2. A pair without a precomposed character
    // is written as base and mark.
    char32_t mark = g2Char(uint8_t(0x30 + mode));
    if (char32_t composed = compose(base, mark)) return utf8(composed);
    std::string s = utf8(base);
    unicode::appendUtf8(s, mark);
    return s;
}

// The spacing attributes that act at once, before the cell is written.
void setAt(RowState& st, uint8_t code) {
    switch (code) {
        case kSteady: st.attributes.flash = false; break;
        case kNormalSize:
            // A held mosaic does not survive a change of size; repeating the present size leaves
            // it alone.
            if (st.attributes.size != 0) st.heldMosaic = -1;
            st.attributes.size = 0;
            break;
        case kConceal: st.attributes.conceal = true; break;
        case kContiguous: st.separated = false; break;
        case kSeparated: st.separated = true; break;
        case kBlackBackground: st.attributes.bg = 0; break;
        // Colour codes act after their own cell, so red (0x01) followed by this code gives a red
        // background, and a further colour code then sets the foreground apart from it.
        case kNewBackground: st.attributes.bg = st.attributes.fg; break;
        // Hold acts on its own cell and release after its own, so both cells can show the held
        // mosaic.
        case kHold: st.hold = true; break;
        default: break;
    }
}

// The spacing attributes that act after the cell.
void setAfter(RowState& st, uint8_t code, bool doubleHeight) {
    if (code > kAlphaBlack && code <= kAlphaWhite) {
        if (st.mosaics) st.heldMosaic = -1;
        st.attributes.fg = int8_t(code);
        st.mosaics = false;
        st.attributes.conceal = false;
        return;
    }
    if (code >= kMosaicRed && code <= kMosaicWhite) {
        st.attributes.fg = int8_t(code - 0x10);
        st.mosaics = true;
        st.attributes.conceal = false;
        return;
    }
    switch (code) {
        case kFlash: st.attributes.flash = true; break;
        case kEndBox: st.attributes.box = false; break;
        case kStartBox: st.attributes.box = true; break;
        case kDoubleHeight:
            if (!doubleHeight) break;
            if (st.attributes.size == 0) st.heldMosaic = -1;
            st.attributes.size = 1;
            break;
        case kRelease: st.hold = false; break;
        default: break;
    }
}

}  // namespace

EnhancementTexts enhancementTexts(const TtxSubpage& s) {
    EnhancementTexts texts;
    if (!s.enhancements) return texts;
    int activeRow = 0;
    for (const X26Packet& p : *s.enhancements) {
        if (!p.present) continue;
        for (const Triplet& t : p.triplets) {
            if (!t.valid) continue;
            // Addresses from 40 up name rows: for mode 0x04, 40 is row 24 and 41 to 63 are rows 1
            // to 23. The row stays in force across packets until another triplet sets it.
            if (t.address >= 40) {
                if (t.mode == 0x04) activeRow = t.address == 40 ? 24 : t.address - 40;
                else if (t.mode == 0x07 && t.address == 63) activeRow = 0;
                else if (t.mode == 0x1F) return texts;  // termination marker
                continue;
            }
            std::string text = placedText(t.mode, t.data);
            // Row 2, column 5 has key 85; a later triplet for the same place replaces the text.
            if (!text.empty()) texts[activeRow * kColumns + t.address] = std::move(text);
        }
    }
    return texts;
}

TtxRow renderRow(const CharRow& codes, int nationalOption, int row, bool doubleHeight, const EnhancementTexts* texts) {
    TtxRow out;
    RowState st;
    for (int column = 0; column < kColumns; ++column) {
        int code = codes[size_t(column)];
        TtxCell& cell = out[size_t(column)];
        // A parity error shows as a blank and leaves the row's state as it was.
        if (code < 0) {
            cell = st.cell();
        } else if (code >= 0x20 && st.mosaics && (code & 0x20)) {
            cell = st.cell();
            cell.text.clear();
            // Bit 0x40 moves down into the place of bit 0x20: 0x65 gives 0x05 | 0x20 = 0x25, and
            // 0x35 gives 0x15.
            cell.mosaic = int8_t((code & 0x1F) | (code >> 1 & 0x20));
            cell.separated = st.separated;
            st.heldMosaic = cell.mosaic;
            st.heldSeparated = st.separated;
        } else if (code >= 0x20) {
            cell = st.cell();
            const std::string* placed = nullptr;
            if (texts) {
                auto at = texts->find(row * kColumns + column);
                if (at != texts->end()) placed = &at->second;
            }
            cell.text = placed ? *placed : utf8(g0Char(nationalOption, uint8_t(code)));
        } else {
            uint8_t attribute = uint8_t(code);
            setAt(st, attribute);
            cell = st.cell();
            // Tested before setAfter(), so a colour code that leaves mosaic mode still shows the
            // held mosaic in its own cell.
            if (st.hold && st.mosaics && st.heldMosaic >= 0) {
                cell.text.clear();
                cell.mosaic = st.heldMosaic;
                cell.separated = st.heldSeparated;
            }
            setAfter(st, attribute, doubleHeight);
        }
    }
    return out;
}

std::vector<TtxRow> renderPage(const TtxSubpage& s) {
    EnhancementTexts texts = enhancementTexts(s);
    CharRow spaces;
    spaces.fill(0x20);
    std::vector<TtxRow> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
        // An absent row may still hold characters from before an erase, so it is drawn as spaces.
        CharRow codes = s.rowPresent[size_t(r)] ? s.chars[size_t(r)] : spaces;
        if (r == 0)
            for (int column = 0; column < 8; ++column) codes[size_t(column)] = 0x20;
        // Double height is refused in rows 0, 23 and 24, so a lower half lands in row 23 at the
        // latest.
        rows.push_back(renderRow(codes, s.nationalOption, r, r >= 1 && r <= 22, &texts));
        const TtxRow& upper = rows.back();
        bool hasDouble = false;
        for (const TtxCell& c : upper) hasDouble = hasDouble || c.size == 1;
        if (!hasDouble || r + 1 >= kRows) continue;
        // The row below shows the lower halves instead of its own codes.
        TtxRow lower;
        for (int column = 0; column < kColumns; ++column) {
            const TtxCell& above = upper[size_t(column)];
            TtxCell& c = lower[size_t(column)];
            if (above.size == 1) {
                c = above;
                c.size = 2;
            } else {
                // Under a cell of normal height the lower row is blank and takes over just the
                // colours and the box.
                c.fg = above.fg;
                c.bg = above.bg;
                c.box = above.box;
            }
        }
        rows.push_back(std::move(lower));
        // The row below is taken: double height in row 5 fills row 6 and the loop goes on at 7, so
        // the result keeps kRows rows.
        ++r;
    }
    return rows;
}

TtxRow renderHeader(const TtxDecoder& d) {
    CharRow codes = d.headerChars;
    for (int column = 0; column < 8; ++column) codes[size_t(column)] = 0x20;
    return renderRow(codes, d.headerOption, 0, false);
}

}  // namespace teletext
