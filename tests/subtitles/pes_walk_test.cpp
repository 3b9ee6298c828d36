/*
 * Tests the path from text and transport packets to rendered pages, one stage at a time: base64,
 * PES assembly, the PES header, the segment filter and the session that joins them. The helpers
 * cut a stream into pieces of a chosen size, since the result must not depend on where a feed
 * ends. An assembler or session keeps unfinished data between feeds, and a flush on the last one
 * hands over a PES whose length was not declared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitle_fixture.h"
#include "subtitles/base64.h"
#include "subtitles/dvbsub_session.h"
#include "subtitles/pes_assembler.h"

namespace {

using subtest::Bytes;
using subtest::kPid;

TEST(LenientBase64, DecodesBothAlphabetsAndSkipsEverythingElse) {
    // Characters give six bits each, and bytes are taken out as soon as eight are there. The text
    // "+/-_" is 62, 63, 62, 63, which regroups to FB FF BF. "AQI" has 18 bits: two bytes, and two
    // bits that are dropped.
    struct Case {
        const char* name;
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"plain", "AQID", {1, 2, 3}},
        {"padding, spaces and line breaks skipped", " AQ\r\nID==\t", {1, 2, 3}},
        {"62 and 63 in both alphabets", "+/-_", {0xFB, 0xFF, 0xBF}},
        {"left-over bits dropped", "AQI", {1, 2}},
        {"a lone character gives nothing", "A", {}},
        {"padding in the middle is skipped too", "AQ==ID", {1, 2, 3}},
        {"only junk", "=*!. \x01\xC3\xA9", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(subtitles::decodeLenientBase64(c.text), c.bytes) << c.name;
}

TEST(Base64, EncodesWithStandardAlphabetAndPadding) {
    // RFC 4648 section 10, plus the two characters the url alphabet changes.
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"}};
    // Each row is checked in both directions, so the lenient decoder must also undo what the
    // encoder writes.
    for (const auto& c : cases) {
        Bytes in(c.in.begin(), c.in.end());
        EXPECT_EQ(subtitles::encodeBase64(in), c.out) << c.in;
        EXPECT_EQ(subtitles::decodeLenientBase64(c.out), in) << c.out;
    }
}

// Everything handed out by an assembler fed `data` in pieces of `piece`
// bytes (0: all at once), with a flush at the end when asked.
std::vector<Bytes> assemble(const Bytes& data, size_t piece = 0, bool flush = false) {
    subtitles::PesAssembler a(kPid);
    std::vector<Bytes> out;
    auto sink = [&](std::vector<uint8_t>&& pes) { out.push_back(std::move(pes)); };
    // One more than the size makes a single piece of everything and keeps the step above zero when
    // data is empty, so the loop ends.
    if (piece == 0) piece = data.size() + 1;
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        // The flush goes with the last piece only; an earlier one would hand over a PES that is
        // still growing.
        bool last = at + n >= data.size();
        a.feed(std::span<const uint8_t>(data.data() + at, n), flush && last, sink);
    }
    // Empty data never enters the loop, so its flush needs a call of its own.
    if (data.empty() && flush) a.feed({}, true, sink);
    // Whatever the chunking, less than one whole packet may stay behind; a full 188 bytes should
    // have been used.
    EXPECT_LT(a.carried(), subtitles::kTsPacket);
    return out;
}

Bytes payloadOf(size_t n, uint8_t seed) {
    Bytes b(n);
    // The bytes step by 7 modulo 256 and repeat only after 256, so lost or swapped parts show up
    // in a comparison.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

TEST(PesAssembler, AnyChunkingGivesTheSamePackets) {
    Bytes one = subtest::subtitlePes(payloadOf(400, 1));
    Bytes two = subtest::subtitlePes(payloadOf(10, 2));
    Bytes stream = subtest::packets(one);
    tsbuild::append(stream, tsbuild::packet(0x0100, 0, true, payloadOf(184, 9)));  // another PID
    tsbuild::append(stream, subtest::packets(two));
    // The sizes fall on both sides of a packet: single bytes, one less than 188, exactly 188, one
    // more, two packets and several at once.
    for (size_t piece : {0, 1, 7, 100, 187, 188, 189, 376, 1000}) {
        std::vector<Bytes> got = assemble(stream, piece);
        EXPECT_EQ(subtest::firstDifference(got, {one, two}), "") << "piece " << piece;
    }
}

TEST(PesAssembler, PacketRules) {
    Bytes small = subtest::subtitlePes(payloadOf(20, 3));
    Bytes unbounded = subtest::subtitlePes(payloadOf(300, 4), 0, true);
    Bytes start = tsbuild::packet(kPid, 0, true, small, {}, false);
    // Replaces the upper half of header byte 3, which holds the adaptation and payload bits, and
    // keeps the continuity counter below it.
    auto withControl = [](Bytes p, uint8_t control) {
        p[3] = uint8_t((p[3] & 0x0F) | control);
        return p;
    };
    Bytes afTooLong = start;
    afTooLong[3] = uint8_t((afTooLong[3] & 0x0F) | 0x30);
    // The four header bytes, the length byte and 183 more fill the 188 bytes exactly, so no
    // payload is left. A length of 182 would leave one byte.
    afTooLong[4] = 183;
    Bytes continuation = tsbuild::packet(kPid, 1, false, payloadOf(184, 5));
    // Holds no 0x47, so the assembler finds no false packet start in it.
    Bytes garbage = {0x00, 0x12, 0xFF, 0x46};

    struct Case {
        const char* name;
        Bytes stream;
        bool flush;
        std::vector<Bytes> pes;
    } cases[] = {
        {"a packet on its own PID completes a short PES", start, false, {small}},
        {"bytes before the sync byte are skipped one by one", tsbuild::cat({garbage, start}), false, {small}},
        {"a packet without the payload bit is ignored", withControl(start, 0x20), false, {}},
        {"an adaptation field longer than 182 bytes drops the packet", afTooLong, false, {}},
        {"a continuation without a unit start is ignored", continuation, true, {}},
        {"a PES of length 0 waits for the next unit start",
         tsbuild::cat({subtest::packets(unbounded), start}), false, {unbounded, small}},
        {"... or for a flush", subtest::packets(unbounded), true, {unbounded}},
        {"without either it stays under assembly", subtest::packets(unbounded), false, {}},
        // A stray sync byte in the garbage claims the next 188 bytes as a
        // packet of the wrong PID, so the real packet that they overlap is lost.
        {"a stray sync byte swallows the packet it overlaps",
         tsbuild::cat({Bytes{0x47, 0x1F, 0xFF}, start, start}), false, {small}},
    };
    // The cases are repeated whole, byte by byte and in pieces of 100. In the last one the three
    // stray bytes and 185 of the first packet pass as one packet; the three bytes left over are
    // skipped before the second packet is found.
    for (const auto& c : cases)
        for (size_t piece : {0, 1, 100})
            EXPECT_EQ(subtest::firstDifference(assemble(c.stream, piece, c.flush), c.pes), "") << c.name << ", piece " << piece;
}

TEST(PesAssembler, ANewUnitStartHandsOverAnIncompletePes) {
    Bytes big = subtest::subtitlePes(payloadOf(400, 1));
    Bytes first = subtest::packets(big);
    first.resize(188);  // only the unit-start packet
    Bytes small = subtest::subtitlePes(payloadOf(20, 3));
    std::vector<Bytes> got = assemble(tsbuild::cat({first, subtest::packets(small)}));
    // The incomplete PES comes out as the 184 payload bytes received so far, without the 4-byte
    // packet header, and ahead of the new one.
    EXPECT_EQ(subtest::firstDifference(got, {Bytes(first.begin() + 4, first.end()), small}), "");
}

TEST(PesAssembler, AnUndeclaredPesStopsGrowingAtItsBound) {
    subtitles::PesAssembler a(kPid);
    size_t handed = 0;
    auto sink = [&](std::vector<uint8_t>&&) { ++handed; };
    Bytes start = tsbuild::packet(kPid, 0, true, subtest::subtitlePes(payloadOf(100, 1), 0, true));
    Bytes more = tsbuild::packet(kPid, 1, false, payloadOf(184, 2));
    a.feed(start, false, sink);
    // Enough payload to pass the bound with ten packets to spare. The PES is then dropped, not
    // cut: nothing is under assembly and the flush hands over nothing.
    for (size_t i = 0; i < subtitles::kMaxPesBytes / 184 + 10; ++i) a.feed(more, false, sink);
    EXPECT_EQ(a.assembling(), 0u);
    a.feed({}, true, sink);
    EXPECT_EQ(handed, 0u);
}

TEST(PesHeader, ReadsThePtsOnlyWhereItFits) {
    // The largest value that the 33 bits of a PTS can hold.
    Bytes withPts = subtest::subtitlePes({0x20, 0x00}, 0x1FFFFFFFF);
    subtitles::PesHeader h = subtitles::readPesHeader(withPts);
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.pts, 0x1FFFFFFFFll);
    // Nine fixed header bytes and five of PTS. Cutting to 13 bytes therefore loses the PTS, and
    // cutting to 8 loses the header itself.
    EXPECT_EQ(h.payloadStart, 14u);

    Bytes cut(withPts.begin(), withPts.begin() + 13);
    EXPECT_FALSE(subtitles::readPesHeader(cut).hasPts);
    EXPECT_FALSE(subtitles::readPesHeader(Bytes(withPts.begin(), withPts.begin() + 8)).valid);
    Bytes badPrefix = withPts;
    badPrefix[2] = 0x02;
    EXPECT_FALSE(subtitles::readPesHeader(badPrefix).valid);
}

// ---- page learning and the segment filter ----------------------------------------

using namespace tsbuild::dvbsub;

Bytes displaySet(uint16_t page, uint8_t state = 1) {
    Region r;
    r.regionId = 1;
    r.width = 4;
    r.height = 2;
    r.depth = 1;
    r.fill = true;
    r.fillCode = 1;  // opaque white in the default CLUT
    return pesData({pageComposition(page, 5, 0, state, {{1, 10, 20}}), regionComposition(page, r),
                    endOfDisplaySet(page)});
}

// Returns the pages finished by this call; unfinished data and the learned page ids stay in the
// session.
std::vector<subtitles::RenderedPage> feed(subtitles::DvbSubSession& s, const Bytes& stream, bool flush = false) {
    std::vector<subtitles::RenderedPage> pages;
    subtitles::feedSession(s, stream, flush, pages);
    return pages;
}

TEST(DvbSubSession, LearnsTheCompositionPageFromTheFirstDisplaySet) {
    subtitles::DvbSubSession s(kPid, -1, -1);
    Bytes first = subtest::packets(subtest::subtitlePes(displaySet(7), 1000));
    Bytes other = subtest::packets(subtest::subtitlePes(displaySet(8), 2000));
    // The first set fixes page 7 for both ids, so the set of page 8 in the middle is dropped and
    // the third is shown.
    auto pages = feed(s, tsbuild::cat({first, other, first}));
    EXPECT_EQ(s.compositionPage, 7);
    EXPECT_EQ(s.ancillaryPage, 7);
    ASSERT_EQ(pages.size(), 2u);  // page 8 filtered out
    EXPECT_EQ(pages[0].pts, 1000);
    ASSERT_EQ(pages[0].regions.size(), 1u);
    EXPECT_EQ(pages[0].regions[0].x, 10);
}

TEST(DvbSubSession, WhileThePageIsUnknownOnlyASegmentAtTheStartTeachesIt) {
    subtitles::DvbSubSession s(kPid, -1, -1);
    // The payload goes from its two leading bytes straight to the end marker, so there is no page
    // id to learn.
    Bytes noSegment = {0x20, 0x00, 0xFF};
    auto pages = feed(s, subtest::packets(subtest::subtitlePes(noSegment)));
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(s.compositionPage, -1);
}

TEST(DvbSubSession, AncillarySegmentsJoinTheCompositionPage) {
    // The CLUT comes on the ancillary page 9 and turns entry 1 red.
    subtitles::DvbSubSession s(kPid, 7, 9);
    Bytes set = displaySet(7);
    // Y 82, Cr 240 and Cb 90 convert at full range to red 82 + 1.402 x 112 = 239, green 15 and
    // blue 15, the 0xEF0F0FFF expected below.
    Bytes clut = clutDefinition(9, 0, 0, {{1, 82, 240, 90, 0, 0x80}});
    // Goes in before the last byte, the end marker, since nothing after that marker would be read.
    set.insert(set.end() - 1, clut.begin(), clut.end());
    // The CLUT follows the end of display set, so it colours the next page.
    auto pages = feed(s, tsbuild::cat({subtest::packets(subtest::subtitlePes(set)),
                                       subtest::packets(subtest::subtitlePes(displaySet(7, 0)))}));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[1].regions.size(), 1u);
    EXPECT_EQ(pages[0].regions[0].palette[1], 0xFFFFFFFFu);
    EXPECT_EQ(pages[1].regions[0].palette[1], 0xEF0F0FFFu);
}

TEST(SegmentFilter, KeepsTheSessionsPagesUpToTheFirstBrokenSegment) {
    Bytes a = segment(0x10, 1, {5, 0});
    Bytes b = segment(0x12, 2, {0, 0});
    Bytes c = segment(0x80, 3, {});
    Bytes payload = tsbuild::cat({Bytes{0x20, 0x00}, a, b, c, Bytes{0xFF}});
    // Segments of the two given pages are kept in order between the leading bytes and the end
    // marker; b, on page 2, is removed.
    EXPECT_EQ(subtitles::filterSegments(payload, 1, 3), tsbuild::cat({Bytes{0x20, 0x00}, a, c, Bytes{0xFF}}));
    EXPECT_EQ(subtitles::filterSegments(payload, 2, 2), tsbuild::cat({Bytes{0x20, 0x00}, b, Bytes{0xFF}}));

    // The last segment announces nine bytes but has one, so the filter stops there and closes the
    // result with an end marker.
    Bytes overrun = tsbuild::cat({Bytes{0x20, 0x00}, a, Bytes{0x0F, 0x10, 0x00, 0x01, 0x00, 0x09, 1}});
    EXPECT_EQ(subtitles::filterSegments(overrun, 1, 1), tsbuild::cat({Bytes{0x20, 0x00}, a, Bytes{0xFF}}));
    // With no segment at all the payload is returned as it is, and no end marker is added.
    EXPECT_EQ(subtitles::filterSegments(Bytes{0x20, 0x00}, 1, 1), (Bytes{0x20, 0x00}));
}

}  // namespace
