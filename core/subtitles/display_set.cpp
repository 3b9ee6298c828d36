// Segments of one display set (EN 300 743, 7.2), read in stream order.
#include <algorithm>

#include "subtitles/clut.h"
#include "subtitles/dvbsub_decoder.h"
#include "ts/byte_reader.h"

namespace subtitles {
namespace {

using Reader = ts::ByteReader;

constexpr uint8_t kDataIdentifier = 0x20;
constexpr uint8_t kSyncByte = 0x0F;

enum SegmentType : uint8_t {
    kPageComposition = 0x10,
    kRegionComposition = 0x11,
    kClutDefinition = 0x12,
    kObjectData = 0x13,
    kDisplayDefinition = 0x14,
    kEndOfDisplaySet = 0x80,
};

void pageComposition(DvbSubDecoder& d, Reader s, int64_t pts, RenderBudget& budget, std::vector<RenderedPage>& out) {
    // A page still pending is drawn first, while the regions, CLUTs and objects it refers to are
    // in place and before its PTS and timeout are overwritten.
    if (d.pagePending) renderPage(d, budget, out);
    d.pagePts = pts;
    d.pageTimeout = s.u8();
    uint8_t pageState = s.u8() >> 2 & 3;
    // Acquisition point, mode change and the reserved state all start afresh.
    if (pageState != 0) {
        d.regions.clear();
        d.cluts.clear();
        d.objects.clear();
        d.objectBytes = 0;
    }
    d.pageRegions.clear();
    while (s.remaining() >= 6) {
        PageRegion r;
        r.regionId = s.u8();
        s.skip(1);
        r.x = s.u16();
        r.y = s.u16();
        d.pageRegions.push_back(r);
    }
    // Only marked here, since the segments this page needs may still follow. Drawing waits for the
    // end segment, the next page composition or the end of the data.
    d.pagePending = true;
}

void regionComposition(DvbSubDecoder& d, Reader s) {
    SubRegion r;
    r.regionId = s.u8();
    r.fillFlag = s.u8() & 0x08;
    r.width = s.u16();
    r.height = s.u16();
    r.depth = s.u8() >> 2 & 7;
    r.clutId = s.u8();
    uint8_t eightBitCode = s.u8();
    uint8_t lowerCodes = s.u8();
    // One byte carries both smaller fill codes, the 4-bit one in its upper half and the 2-bit one
    // in the two bits below: 0xA8 gives 10 at depth 2 and 2 at depth 1.
    r.fillCode = r.depth == 3 ? eightBitCode : r.depth == 2 ? uint8_t(lowerCodes >> 4) : uint8_t(lowerCodes >> 2 & 3);
    while (s.remaining() >= 6) {
        SubRegionObject o;
        o.objectId = s.u16();
        uint16_t typeAndX = s.u16();
        o.y = s.u16() & 0x0FFF;
        o.x = typeAndX & 0x0FFF;
        // The top two bits are the type and the low twelve the position: 0x4010 is type 1 at x =
        // 16. Types 1 and 2 carry two more bytes, which must be consumed or the next object would
        // be read out of step.
        int type = typeAndX >> 14;
        if (type == 1 || type == 2) {
            // foreground and background pixel codes of character objects
            if (s.remaining() < 2) break;
            s.skip(2);
        }
        r.objects.push_back(o);
    }
    // Replaces an earlier region of this id whole; object lists are not merged.
    d.regions[r.regionId] = std::move(r);
}

void clutDefinition(DvbSubDecoder& d, Reader s) {
    uint8_t clutId = s.u8();
    s.skip(1);  // version
    auto existing = d.cluts.find(clutId);
    // Works on a copy, so entries this segment does not mention keep their earlier or default
    // colour. If the segment is cut short, the entries read before the cut are still stored.
    SubClut clut = existing != d.cluts.end() ? existing->second : defaultClut();
    if (s.size() > 3) {
        while (s.remaining() >= 2) {
            uint8_t entryId = s.u8();
            uint8_t flags = s.u8();
            uint32_t colour;
            if (flags & 0x01) {
                if (s.remaining() < 4) break;
                int y = s.u8(), cr = s.u8(), cb = s.u8(), t = s.u8();
                colour = entryColour(y, cr, cb, t);
            } else {
                if (s.remaining() < 2) break;
                uint16_t v = s.u16();
                // The short form packs 6, 4, 4 and 2 bits, scaled up to the 8-bit range. 0xFE20
                // gives Y = 252, Cr = Cb = 128 and T = 0, which is the opaque grey 0xFCFCFCFF.
                colour = entryColour((v >> 10) * 4, (v >> 6 & 15) * 16, (v >> 2 & 15) * 16, (v & 3) * 85);
            }
            // Entry ids are masked into the smaller tables rather than refused.
            if (flags & 0x80) clut.two[entryId & 3] = colour;
            if (flags & 0x40) clut.four[entryId & 15] = colour;
            if (flags & 0x20) clut.eight[entryId] = colour;
        }
    }
    d.cluts[clutId] = clut;
}

void objectData(DvbSubDecoder& d, Reader s) {
    uint16_t objectId = s.u16();
    if ((s.u8() >> 2 & 3) != 0) return;  // character-coded objects are not drawn
    uint16_t topLength = s.u16();
    uint16_t bottomLength = s.u16();
    if (size_t(topLength) + bottomLength > s.remaining()) return;
    auto top = s.bytes(topLength);
    // A bottom length of 0 means both fields use the same data. It is stored twice, and so counted
    // twice in objectBytes.
    auto bottom = bottomLength ? s.bytes(bottomLength) : top;

    auto existing = d.objects.find(objectId);
    // Bytes of the object being replaced are credited back: with 1000 held in total, replacing 300
    // by 500 leaves 1200. When the limit refuses the new data, the old object stays as it was.
    size_t held = existing != d.objects.end() ? existing->second.topField.size() + existing->second.bottomField.size() : 0;
    size_t needed = top.size() + bottom.size();
    if (d.objectBytes - held + needed > kMaxObjectBytes) return;
    d.objectBytes = d.objectBytes - held + needed;
    SubObject& o = d.objects[objectId];
    o.topField.assign(top.begin(), top.end());
    o.bottomField.assign(bottom.begin(), bottom.end());
}

void displayDefinition(DvbSubDecoder& d, Reader s) {
    s.skip(1);  // version and window flag; the window is not used
    // Coded as size minus one, so 1919 means 1920. The size holds until the next definition; a new
    // page state does not reset it.
    d.displayWidth = s.u16() + 1;
    d.displayHeight = s.u16() + 1;
}

}  // namespace

void decodeDisplaySet(DvbSubDecoder& d, std::span<const uint8_t> data, int64_t pts, RenderBudget& budget,
                      std::vector<RenderedPage>& out) {
    Reader r(data);
    if (data.size() <= 2 || r.u8() != kDataIdentifier || r.u8() != 0x00) return;
    while (r.remaining() >= 6 && r.peek() == kSyncByte) {
        r.skip(1);
        uint8_t type = r.u8();
        r.skip(2);  // page_id: the segments were filtered by page already
        uint16_t length = r.u16();
        if (length > r.remaining()) break;
        // Handlers get their own reader over just this segment, so one that returns early cannot
        // shift the position of the next segment.
        Reader s = r.sub(length);
        switch (type) {
            case kPageComposition:
                // The minimum lengths in this switch cover the fixed fields that each handler
                // reads without checking; a shorter segment is skipped.
                if (length >= 2) pageComposition(d, s, pts, budget, out);
                break;
            case kRegionComposition:
                if (length >= 10) regionComposition(d, s);
                break;
            case kClutDefinition:
                if (length >= 2) clutDefinition(d, s);
                break;
            case kObjectData:
                if (length >= 7) objectData(d, s);
                break;
            case kDisplayDefinition:
                if (length > 4) displayDefinition(d, s);
                break;
            case kEndOfDisplaySet:
                if (d.pagePending) renderPage(d, budget, out);
                break;
            default: break;
        }
    }
    // Draws a page whose end segment never came; after an end segment pagePending is already
    // clear.
    if (d.pagePending) renderPage(d, budget, out);
}

}  // namespace subtitles
