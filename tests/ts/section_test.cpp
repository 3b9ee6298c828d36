// Section collection across packets, continuity, stuffing and bad pointer
// fields; the CRC check; PAT parsing; building sections and packets.
#include <gtest/gtest.h>

#include "ts/framer.h"
#include "ts/psi.h"
#include "ts/section_collector.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;
using namespace tsbuild;

std::vector<Bytes> collectAll(const Bytes& stream, ts::SectionCollector& c) {
    std::vector<Bytes> out;
    for (size_t i = 0; i + kPacket <= stream.size(); i += kPacket)
        c.collect(ts::PacketRef(stream.data() + i, kPacket), out);
    return out;
}

std::vector<Bytes> collectAll(const Bytes& stream) {
    ts::SectionCollector c;
    return collectAll(stream, c);
}

Bytes bigSection(uint8_t fill, size_t bodySize = 400) { return section(0x02, 1, 0, Bytes(bodySize, fill)); }

TEST(SectionCollector, SectionsAcrossAndWithinPackets) {
    Bytes a = bigSection(0x11), b = section(0x02, 2, 0, Bytes(10, 0x22)), c = section(0x02, 3, 0, Bytes(20, 0x33));
    uint8_t cc = 0;
    // b and c start in the middle of packets, after the tail of a.
    Bytes stream = packetizeSections(0x100, cc, {a, b, c, bigSection(0x44, 500)});
    EXPECT_EQ(collectAll(stream), (std::vector<Bytes>{a, b, c, bigSection(0x44, 500)}));
}

TEST(SectionCollector, DuplicatesAreIgnoredAndJumpsAbandonTheSection) {
    Bytes a = bigSection(0x11);  // three packets
    uint8_t cc = 5;
    Bytes p = packetizeSection(0x100, cc, a);
    ASSERT_EQ(p.size(), 3 * kPacket);
    Bytes p0(p.begin(), p.begin() + 188), p1(p.begin() + 188, p.begin() + 376), p2(p.begin() + 376, p.end());

    EXPECT_EQ(collectAll(cat({p0, p0, p1, p1, p2, p2})), std::vector<Bytes>{a});
    // A jump of two (p1 lost) abandons a; the next section is taken whole.
    uint8_t cc2 = 8;
    Bytes next = section(0x02, 9, 1, {1, 2, 3});
    EXPECT_EQ(collectAll(cat({p0, p2, packetizeSection(0x100, cc2, next)})), std::vector<Bytes>{next});
}

TEST(SectionCollector, SectionEndingAtPacketEndIsDeliveredOnce) {
    // 183 bytes: exactly fills the first packet after its pointer_field.
    Bytes exact = section(0x02, 1, 0, Bytes(183 - 12, 0x5A));
    ASSERT_EQ(exact.size(), 183u);
    Bytes next = section(0x02, 2, 0, {9});
    uint8_t cc = 0;
    Bytes stream = cat({packetizeSection(0x100, cc, exact), packetizeSection(0x100, cc, next)});
    EXPECT_EQ(collectAll(stream), (std::vector<Bytes>{exact, next}));
}

TEST(SectionCollector, BadPacketsAreSkipped) {
    Bytes good = section(0x00, 1, 0, {0, 1, 0xE1, 0x00});
    Bytes payload = cat({Bytes{0x00}, good});
    struct Case {
        const char* name;
        Bytes packet;
    };
    Bytes pointerPast = packet(0x100, 0, true, cat({Bytes{184}, good}));
    Bytes pointerAtEnd = packet(0x100, 0, true, cat({Bytes{183}, good}));
    Bytes longAf = packet(0x100, 0, true, payload);
    longAf[3] = 0x30;  // claim an adaptation field ...
    longAf[4] = 183;   // ... longer than a packet can hold
    Bytes noPayload = packet(0x100, 0, true, {}, Adaptation{true});
    Bytes continuation = packet(0x100, 0, false, payload);  // nothing under way to continue
    for (const Case& c : std::vector<Case>{{"pointer past the payload", pointerPast},
                                           {"pointer to the packet end", pointerAtEnd},
                                           {"adaptation field over 182", longAf},
                                           {"no payload", noPayload},
                                           {"continuation without a start", continuation}}) {
        ts::SectionCollector col;
        std::vector<Bytes> out;
        col.collect(ts::PacketRef(c.packet.data(), kPacket), out);
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_FALSE(col.assembling()) << c.name;
        // The collector is still usable afterwards.
        Bytes fine = packet(0x100, 1, true, payload);
        col.collect(ts::PacketRef(fine.data(), kPacket), out);
        EXPECT_EQ(out, std::vector<Bytes>{good}) << c.name;
    }
}

TEST(SectionCollector, StuffingEndsThePacketAndBogusLengthsStayBounded) {
    Bytes s = section(0x00, 1, 0, {0, 1, 0xE1, 0x00});
    // Stuffing after a section, then bytes that must not be read as one.
    Bytes payload = cat({Bytes{0x00}, s, Bytes{0xFF, 0x02, 0xB0, 0x05}});
    EXPECT_EQ(collectAll(packet(0x100, 0, true, payload)), std::vector<Bytes>{s});

    // A header that announces 4095 bytes keeps the collector gathering for
    // 23 packets; the stuffing after it ends the gathering.
    ts::SectionCollector c;
    Bytes stream = packet(0x100, 0, true, Bytes{0x00, 0x02, 0xBF, 0xFF, 1, 2, 3});
    for (uint8_t cc = 1; cc < 40; ++cc) append(stream, packet(0x100, cc & 0x0F, false, Bytes(184, 0xFF)));
    auto out = collectAll(stream, c);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 4098u);
    EXPECT_FALSE(c.assembling());
}

TEST(SectionCrc, AcceptsOnlyWholeCorrectSections) {
    Bytes good = section(0x02, 1, 3, {1, 2, 3, 4, 5});
    Bytes flipped = good;
    flipped[9] ^= 0x01;
    Bytes noSyntax = good;
    noSyntax[1] &= 0x7F;
    Bytes trailing = cat({good, Bytes{0x00}});
    struct Case {
        const char* name;
        Bytes section;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"good", good, true},
                                           {"flipped bit", flipped, false},
                                           {"no syntax indicator", noSyntax, false},
                                           {"length mismatch", trailing, false},
                                           {"short", Bytes(good.begin(), good.begin() + 7), false},
                                           {"empty", {}, false}}) {
        EXPECT_EQ(ts::sectionCrcOk(c.section), c.ok) << c.name;
    }
}

TEST(ParsePat, EntriesVersionAndRejections) {
    Bytes s = pat(0x4321, 7, {{0, 0x10}, {0x0102, 0x100}, {0x0103, 0x1FFE}});
    ts::PatInfo p = ts::parsePat(s);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.transportStreamId, 0x4321);
    EXPECT_EQ(p.version, 7);
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_EQ(p.entries[0].programNumber, 0);
    EXPECT_EQ(p.entries[0].pid, 0x10);
    EXPECT_EQ(p.entries[2].programNumber, 0x0103);
    EXPECT_EQ(p.entries[2].pid, 0x1FFE);

    SectionOptions notCurrent;
    notCurrent.currentNext = false;
    EXPECT_FALSE(ts::parsePat(pat(1, 0, {{1, 0x100}}, notCurrent)).ok);
    EXPECT_FALSE(ts::parsePat(section(0x02, 1, 0, {0, 1, 0xE1, 0})).ok);  // a PMT's table_id
    EXPECT_FALSE(ts::parsePat(Bytes(11, 0x00)).ok);
    // No entries at all is still a PAT.
    ts::PatInfo empty = ts::parsePat(pat(1, 0, {}));
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());
}

TEST(BuildSection, HeaderCrcAndPacketising) {
    Bytes s = ts::buildSection(0, 0x1234, 5, Bytes{1, 2, 3, 4});
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(((s[1] & 0x0F) << 8) | s[2], 13);
    EXPECT_EQ(s[5], 0xCB);
    EXPECT_TRUE(ts::sectionCrcOk(s));
    EXPECT_EQ(s, section(0, 0x1234, 5, {1, 2, 3, 4}));  // the test builder agrees byte for byte

    Bytes big = ts::buildSection(2, 1, 0, Bytes(300, 0x77));
    uint8_t cc = 15;
    Bytes out{0xEE};  // appended after what is there
    ts::packetize(big, 0x1ABC, cc, out);
    ASSERT_EQ(out.size(), 1 + 2 * kPacket);
    EXPECT_EQ(cc, 1);
    uint8_t cc2 = 15;
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), packetizeSection(0x1ABC, cc2, big));
}

}  // namespace
