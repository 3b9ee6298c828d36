// Against an independent decoder: the same PES packets go to libzvbi and
// to our session, and every row of every page must read the same. Only
// this test links libzvbi; without it (not found at configure time) the
// test skips itself.
#include <gtest/gtest.h>

#include "teletext/charsets.h"
#include "teletext/ttx_session.h"
#include "unicode/utf.h"
#include "teletext_fixture.h"

#if KV_HAVE_ZVBI
#include <libzvbi.h>
#endif

namespace {

using namespace tsbuild::ttx;
using ttxtest::Bytes;

struct Page {
    uint8_t magazine;
    uint8_t page;  // tens and units
    uint8_t nationalOption;
    std::vector<std::pair<uint8_t, std::string>> rows;
    std::vector<Triplet> enhancements = {};
};

// Level 1 features page by page, the national subsets, and level 1.5
// characters placed by X/26.
std::vector<Page> pages() {
    const std::string national = "#$@[\\]^_`{|}~ x";
    std::vector<Page> p;
    p.push_back({1, 0x00, 0, {{1, "\x0D\x03" "DOUBLE HEIGHT\x0C normal"}, {3, "\x01red \x02green \x03yellow \x04" "blue"},
                              {4, "\x05magenta\x06" "cyan\x07white \x1D\x04on white"},
                              {5, "\x11\x21\x22\x24\x28\x30\x7F\x1A\x21\x3F\x7F\x19\x41\x42\x60\x7E"},
                              {6, "\x12\x1E\x35\x03\x13\x35\x1F\x14\x37"},
                              {7, "\x08" "flash\x09steady \x18hidden\x07shown"},
                              {8, "\x0B\x0B" "boxed\x0A\x0A unboxed \x7F"},
                              {9, national},
                              {22, "\x0D" "Row 22 double"},
                              {23, "not shown: lower half of 22"},
                              {24, "\x01Index \x02News \x03Sport \x06Guide"}}});
    for (uint8_t option = 1; option <= 6; ++option)
        p.push_back({1, uint8_t(option), option, {{1, "National option"}, {2, national}, {3, "Gr\x7Dsse \x7B"}}});
    p.push_back({2, 0x00, 0, {{3, "e o c Z a u n"}, {4, "plain row"}},
                 {{43, 0x04, 0}, {0, 0x12, 'e'}, {2, 0x18, 'o'}, {4, 0x1B, 'c'}, {6, 0x1F, 'Z'}, {8, 0x11, 'a'},
                  {10, 0x1A, 'u'}, {12, 0x14, 'n'}, {44, 0x04, 0}, {0, 0x10, 'Q'}}});
    return p;
}

// Data units on the lines of one frame, as a real inserter spreads them
// (libzvbi drops a unit whose line does not follow the one before).
std::vector<Bytes> onLines(const std::vector<Bytes>& packets) {
    std::vector<Bytes> units;
    for (size_t i = 0; i < packets.size(); ++i)
        units.push_back(dataUnit(packets[i], 0x02, i < 16, uint8_t(7 + i % 16)));
    return units;
}

// One PES per page, then a time-filling header per magazine so that the
// last page of each is complete for both decoders (twice: libzvbi's PES
// demultiplexer hands over a packet when the next one begins).
std::vector<Bytes> pesPackets() {
    std::vector<Bytes> out;
    int64_t pts = 90000;
    for (const Page& page : pages()) {
        HeaderFlags f;
        f.nationalOption = page.nationalOption;
        std::vector<Bytes> packets{headerPacket(page.magazine, page.page, 0, f, "KORVANE  Header text  12:00:00")};
        if (!page.enhancements.empty()) packets.push_back(enhancementPacket(page.magazine, 0, page.enhancements));
        for (const auto& [row, text] : page.rows) packets.push_back(rowPacket(page.magazine, row, text));
        out.push_back(teletextPes(pts, onLines(packets)));
        pts += 3600;
    }
    std::vector<Bytes> filling;
    for (uint8_t m = 1; m <= 8; ++m) filling.push_back(headerPacket(m, 0xFF, 0, {}, ""));
    out.push_back(teletextPes(pts, onLines(filling)));
    out.push_back(teletextPes(pts + 3600, onLines(filling)));
    return out;
}

#if KV_HAVE_ZVBI

std::string utf8(unsigned c) {
    std::string s;
    unicode::appendUtf8(s, c);
    return s;
}

// A cell's text, or for a mosaic its sextants ("m" and the pattern, "s"
// when separated); a blank mosaic reads as a space.
std::string mosaicKey(int pattern, bool separated) {
    return pattern == 0 ? " " : "m" + std::to_string(pattern) + (separated ? "s" : "");
}

std::string ourKey(const teletext::TtxCell& c) { return c.mosaic >= 0 ? mosaicKey(c.mosaic, c.separated) : c.text; }

// libzvbi gives block mosaics private code points: U+EE00 plus the
// character code for contiguous ones, minus 0x20 for separated ones.
std::string zvbiMosaic(unsigned offset) {
    bool separated = (offset & 0x20) == 0;
    unsigned code = separated ? offset + 0x20 : offset;
    return mosaicKey(int((code & 0x1F) | (code >> 1 & 0x20)), separated);
}

// Where the two tables differ by design: for the English 0x60 libzvbi has
// an em dash (U+2014), ours the horizontal bar (U+2015).
bool same(const std::string& ours, const std::string& theirs) {
    return ours == theirs || (ours == "\u2015" && theirs == "\u2014");
}

class Zvbi {
public:
    Zvbi() : vbi_(vbi_decoder_new()), demux_(vbi_dvb_pes_demux_new(&Zvbi::sliced, this)) {
        // libzvbi keeps pages in its cache only while someone listens for them.
        vbi_event_handler_register(vbi_, VBI_EVENT_TTX_PAGE, [](vbi_event*, void*) {}, nullptr);
        // Region 0 (West Europe): option 6 is Czech and Slovak, as ours.
        vbi_teletext_set_default_region(vbi_, 0);
    }
    ~Zvbi() {
        vbi_dvb_demux_delete(demux_);
        vbi_decoder_delete(vbi_);
    }
    void feed(const Bytes& pes) { vbi_dvb_demux_feed(demux_, pes.data(), unsigned(pes.size())); }

    // The rows of a page as texts per cell; empty when libzvbi has no such page.
    std::vector<std::vector<std::string>> page(int pgno) {
        vbi_page pg;
        if (!vbi_fetch_vt_page(vbi_, &pg, pgno, VBI_ANY_SUBNO, VBI_WST_LEVEL_1p5, 25, FALSE)) return {};
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < pg.rows; ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 40 && c < pg.columns; ++c) {
                unsigned u = pg.text[r * pg.columns + c].unicode;
                row.push_back(u >= 0xEE00 && u <= 0xEE7F ? zvbiMosaic(u - 0xEE00) : utf8(u));
            }
            rows.push_back(std::move(row));
        }
        vbi_unref_page(&pg);
        return rows;
    }

private:
    static vbi_bool sliced(vbi_dvb_demux*, void* self, const vbi_sliced* lines, unsigned count, int64_t pts) {
        auto* z = static_cast<Zvbi*>(self);
        vbi_decode(z->vbi_, const_cast<vbi_sliced*>(lines), int(count), double(pts) / 90000.0);
        return TRUE;
    }

    vbi_decoder* vbi_;
    vbi_dvb_demux* demux_;
};

TEST(ZvbiInterop, EveryRowReadsTheSame) {
    std::vector<Bytes> pes = pesPackets();
    Zvbi zvbi;
    teletext::TtxSession session(ttxtest::kPid);
    std::vector<teletext::TtxUpdate> updates;
    for (const Bytes& p : pes) {
        zvbi.feed(p);
        uint8_t cc = 0;
        teletext::feedSession(session, tsbuild::packetizePes(ttxtest::kPid, cc, p), false, updates);
    }
    for (const Page& page : pages()) {
        int number = page.magazine * 256 + page.page;
        auto theirs = zvbi.page(number);
        auto ours = teletext::viewPage(session.decoder, number, -1);
        ASSERT_FALSE(theirs.empty()) << std::hex << number;
        ASSERT_TRUE(ours) << std::hex << number;
        for (int r = 0; r < teletext::kRows; ++r)
            for (int c = r == 0 ? 8 : 0; c < teletext::kColumns; ++c) {
                if (!same(ourKey(ours->rows[size_t(r)][size_t(c)]), theirs[size_t(r)][size_t(c)])) {
                    std::string a, b;
                    for (int k = 0; k < teletext::kColumns; ++k) {
                        a += ourKey(ours->rows[size_t(r)][size_t(k)]) + "|";
                        b += theirs[size_t(r)][size_t(k)] + "|";
                    }
                    FAIL() << "page " << std::hex << number << std::dec << " row " << r << " column " << c << "\nours:    " << a
                           << "\nlibzvbi: " << b;
                }
            }
    }
}

#else

TEST(ZvbiInterop, EveryRowReadsTheSame) {
    GTEST_SKIP() << "libzvbi was not found when the build was configured (Debian package libzvbi-dev); "
                    "the independent-decoder check of teletext is skipped";
}

#endif

}  // namespace
