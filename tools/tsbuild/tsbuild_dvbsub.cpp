/*
 * Encodes DVB bitmap subtitles into bytes. The segment builders collect a payload field by field
 * and hand it to segment, which adds the header and checks the length. Pixels take a longer path:
 * objectData splits the rows into two fields, pixelBlock codes each field row by row through a
 * BitWriter, and objectDataBlocks joins the results. No state is kept between calls, so versions,
 * matching ids and segment order are up to the caller.
 */
#include "tsbuild_dvbsub.h"

#include <stdexcept>

namespace tsbuild::dvbsub {
namespace {

// Packs codes most significant bit first. fill_ counts the bits used in the last byte, and 0 means
// the next bit opens a new one.
class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (fill_ == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= uint8_t(0x80 >> fill_);
            fill_ = (fill_ + 1) & 7;
        }
    }
    bool aligned() const { return fill_ == 0; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
    int fill_ = 0;
};

// Runs of pseudo-colour 0 use the shortest run codes; other colours are
// written as single codes, except long runs in 8-bit mode.
void twoBitRow(BitWriter& w, const std::vector<uint8_t>& row) {
    for (uint8_t c : row) {
        if (c & 3) {
            w.put(c & 3, 2);
        } else {
            // Colour 0 cannot be a bare 00, because that prefix introduces the run codes, so it
            // costs four bits. Row {1, 0} becomes 01 0001, then 000000 and four padding bits: 0x44
            // 0x00.
            w.put(0, 2);
            w.put(0, 1);  // switch_1
            w.put(1, 1);  // switch_2: one pixel of colour 0
        }
    }
    w.put(0, 2);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 2);  // end of string
    while (!w.aligned()) w.put(0, 2);
}

void fourBitRow(BitWriter& w, const std::vector<uint8_t>& row) {
    for (uint8_t c : row) {
        if (c & 15) {
            w.put(c & 15, 4);
        } else {
            // 0000 is the escape here, so row {5, 0} gives 0x50 0xC0 0x00 once padded.
            w.put(0, 4);
            w.put(1, 1);  // switch_1
            w.put(1, 1);  // switch_2
            w.put(0, 2);  // switch_3 00: one pixel of colour 0
        }
    }
    w.put(0, 4);
    w.put(0, 1);
    w.put(0, 3);  // end of string
    while (!w.aligned()) w.put(0, 4);
}

void eightBitRow(BitWriter& w, const std::vector<uint8_t>& row) {
    size_t i = 0;
    while (i < row.size()) {
        // run stays within 1 to 127, the range of its 7-bit field. A length of 0 after the escape
        // would read as end of string.
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 127) ++run;
        if (row[i] == 0) {
            w.put(0, 8);
            w.put(0, 1);
            w.put(uint32_t(run), 7);
        } else if (run >= 3) {
            w.put(0, 8);
            w.put(1, 1);
            w.put(uint32_t(run), 7);
            w.put(row[i], 8);
        } else {
            // A coded run takes three bytes, so a pair is cheaper as two single codes; resetting
            // run leaves the second pixel for the next pass.
            run = 1;
            w.put(row[i], 8);
        }
        i += run;
    }
    w.put(0, 8);
    w.put(0, 1);
    w.put(0, 7);  // end of string
}

}  // namespace

Bytes segment(uint8_t type, uint16_t pageId, const Bytes& data) {
    // The length field has 16 bits; without this check the cast below would wrap and a reader
    // would lose the next segment.
    if (data.size() > 0xFFFF) throw std::length_error("segment too long");
    Bytes s{0x0F, type};
    put16(s, pageId);
    put16(s, uint16_t(data.size()));
    append(s, data);
    return s;
}

Bytes pageComposition(uint16_t pageId, uint8_t timeoutSeconds, uint8_t version, uint8_t pageState,
                      const std::vector<PageRegion>& regions) {
    Bytes d{timeoutSeconds, uint8_t((version & 0x0F) << 4 | (pageState & 3) << 2 | 0x03)};
    for (const PageRegion& r : regions) {
        d.push_back(r.regionId);
        d.push_back(0xFF);
        put16(d, r.x);
        put16(d, r.y);
    }
    return segment(0x10, pageId, d);
}

Bytes regionComposition(uint16_t pageId, const Region& r) {
    Bytes d{r.regionId, uint8_t((r.version & 0x0F) << 4 | (r.fill ? 0x08 : 0) | 0x07)};
    put16(d, r.width);
    put16(d, r.height);
    // region_level_of_compatibility = depth, region_depth = depth
    d.push_back(uint8_t((r.depth & 7) << 5 | (r.depth & 7) << 2 | 0x03));
    d.push_back(r.clutId);
    // Only the fill field that matches the depth gets the code, cut to its width. Depth 2 with
    // fillCode 0x1B gives 0 here, then 0xB3.
    d.push_back(r.depth == 3 ? r.fillCode : 0);
    uint8_t four = r.depth == 2 ? uint8_t(r.fillCode & 15) : 0;
    uint8_t two = r.depth == 1 ? uint8_t(r.fillCode & 3) : 0;
    d.push_back(uint8_t(four << 4 | two << 2 | 0x03));
    for (const RegionObject& o : r.objects) {
        put16(d, o.objectId);
        put16(d, uint16_t(0x0000 | (o.x & 0x0FFF)));  // object_type 0 (bitmap), provider 0
        put16(d, uint16_t(0xF000 | (o.y & 0x0FFF)));
    }
    return segment(0x11, pageId, d);
}

Bytes clutDefinition(uint16_t pageId, uint8_t clutId, uint8_t version, const std::vector<ClutEntry>& entries) {
    Bytes d{clutId, uint8_t((version & 0x0F) << 4 | 0x0F)};
    for (const ClutEntry& e : entries) {
        d.push_back(e.id);
        d.push_back(uint8_t((e.tables & 0xE0) | 0x1E | (e.fullRange ? 1 : 0)));
        if (e.fullRange) {
            d.push_back(e.y);
            d.push_back(e.cr);
            d.push_back(e.cb);
            d.push_back(e.t);
        } else {
            // Keeps the top 6, 4, 4 and 2 bits of Y, Cr, Cb and T. For 235, 128, 128 and 0 these
            // are 58, 8, 8 and 0, packed as 0xEA20.
            uint16_t v = uint16_t((e.y >> 2) << 10 | (e.cr >> 4) << 6 | (e.cb >> 4) << 2 | (e.t >> 6));
            put16(d, v);
        }
    }
    return segment(0x12, pageId, d);
}

Bytes pixelBlock(int bitsPerPixel, const std::vector<std::vector<uint8_t>>& rows) {
    Bytes block;
    for (const std::vector<uint8_t>& row : rows) {
        BitWriter w;
        switch (bitsPerPixel) {
        case 2: block.push_back(0x10), twoBitRow(w, row); break;
        case 4: block.push_back(0x11), fourBitRow(w, row); break;
        case 8: block.push_back(0x12), eightBitRow(w, row); break;
        default: throw std::invalid_argument("bits per pixel must be 2, 4 or 8");
        }
        append(block, w.take());
        block.push_back(0xF0);  // end of object line
    }
    return block;
}

Bytes objectDataBlocks(uint16_t pageId, uint16_t objectId, uint8_t version, const Bytes& top, const Bytes& bottom) {
    Bytes d;
    put16(d, objectId);
    d.push_back(uint8_t((version & 0x0F) << 4 | 0x01));  // coding method 0 (pixels), non-modifying colour flag 0
    // A wrapped length cannot get out through these casts: both blocks also go into d, so an
    // oversized one makes segment throw.
    put16(d, uint16_t(top.size()));
    put16(d, uint16_t(bottom.size()));
    append(d, top);
    append(d, bottom);
    // The fields above take 7 bytes, so an even pixel total leaves d odd: 7 + 20 needs one more
    // byte to make 28.
    if ((top.size() + bottom.size()) % 2 == 0) d.push_back(0x00);  // 8_stuff_bits to a 16-bit boundary
    return segment(0x13, pageId, d);
}

Bytes objectData(uint16_t pageId, uint16_t objectId, uint8_t version, int bitsPerPixel,
                 const std::vector<std::vector<uint8_t>>& pixels) {
    std::vector<std::vector<uint8_t>> top, bottom;
    // An object of one row leaves bottom empty, which pixelBlock turns into a block of length 0.
    for (size_t i = 0; i < pixels.size(); ++i) (i % 2 == 0 ? top : bottom).push_back(pixels[i]);
    return objectDataBlocks(pageId, objectId, version, pixelBlock(bitsPerPixel, top), pixelBlock(bitsPerPixel, bottom));
}

Bytes displayDefinition(uint16_t pageId, uint8_t version, uint16_t width, uint16_t height) {
    Bytes d{uint8_t((version & 0x0F) << 4 | 0x07)};  // no display window
    // The fields hold the last pixel index, so 1920 is sent as 1919.
    put16(d, uint16_t(width - 1));
    put16(d, uint16_t(height - 1));
    return segment(0x14, pageId, d);
}

Bytes endOfDisplaySet(uint16_t pageId) { return segment(0x80, pageId, {}); }

Bytes pesData(const std::vector<Bytes>& segments) {
    Bytes d{0x20, 0x00};
    for (const Bytes& s : segments) append(d, s);
    d.push_back(0xFF);
    return d;
}

}  // namespace tsbuild::dvbsub
