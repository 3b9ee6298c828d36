// The stream builder underpins every parser test, so its own bytes are
// checked against hand-computed values here.
#include <gtest/gtest.h>

#include "hex.h"
#include "ts/crc32.h"
#include "tsbuild.h"
#include "tsbuild_dvbsub.h"
#include "tsbuild_teletext.h"

namespace {

using namespace tsbuild;

std::string hexOf(const Bytes& b) { return kvtest::hex(b.data(), b.size()); }

TEST(Crc32Mpeg2, CheckValueAndZeroResidue) {
    Bytes check = bytes("123456789");
    EXPECT_EQ(ts::crc32Mpeg2(check.data(), check.size()), 0x0376E6E7u);
    Bytes s = section(0x00, 0x1234, 5, {1, 2, 3, 4});
    EXPECT_EQ(ts::crc32Mpeg2(s.data(), s.size()), 0u);  // a correct CRC leaves the register at 0
}

TEST(TsBuild, SectionHeaderAndPat) {
    Bytes s = section(0x00, 0x1234, 5, {1, 2, 3, 4});
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(hexOf(Bytes(s.begin(), s.begin() + 12)), "00b00d1234cb000001020304");
    Bytes p = pat(1, 0, {{0, 0x10}, {0x101, 0x100}});
    EXPECT_EQ(hexOf(Bytes(p.begin(), p.end() - 4)), "00b011" "0001" "c1" "0000" "0000e010" "0101e100");
}

TEST(TsBuild, PacketsCarryPointerFieldAndContinuity) {
    uint8_t cc = 14;
    Bytes big(300, 0xAB);
    Bytes pk = packetizeSection(0x100, cc, section(0x02, 1, 0, big));
    ASSERT_EQ(pk.size(), 2 * kPacket);
    EXPECT_EQ(hexOf(Bytes(pk.begin(), pk.begin() + 6)), "474100" "1e" "0002");
    EXPECT_EQ(hexOf(Bytes(pk.begin() + 188, pk.begin() + 192)), "470100" "1f");
    EXPECT_EQ(cc, 0);
    EXPECT_EQ(pk.back(), 0xFF);
}

TEST(TsBuild, PesPacketsStuffWithAdaptationField) {
    uint8_t cc = 0;
    Bytes out = packetizePes(0x200, cc, pes(0xE0, 90000, Bytes(10, 0x11)), true);
    ASSERT_EQ(out.size(), kPacket);
    EXPECT_EQ(out[3], 0x30);      // adaptation field and payload
    EXPECT_EQ(out[5] & 0x40, 0x40);  // random_access_indicator
    size_t payloadStart = 5 + out[4];
    EXPECT_EQ(kPacket - payloadStart, 14u + 10u);  // PES header with PTS + payload
    EXPECT_EQ(hexOf(Bytes(out.begin() + long(payloadStart), out.begin() + long(payloadStart) + 14)),
              "000001e0" "0012" "8080" "05" "210005bf21");
    // A payload that exactly fills a packet needs no adaptation field.
    Bytes exact = packetizePes(0x200, cc, Bytes(184, 0x22));
    EXPECT_EQ(exact[3] & 0x30, 0x10);
    // One byte short: an adaptation field of length 0.
    Bytes shortBy1 = packetizePes(0x200, cc, Bytes(183, 0x22));
    EXPECT_EQ(shortBy1[3] & 0x30, 0x30);
    EXPECT_EQ(shortBy1[4], 0);
}

TEST(TsBuild, MjdTimeAndCutting) {
    // 1993-10-13 12:45:00 UTC is MJD 0xC079 (the EN 300 468 example).
    EXPECT_EQ(hexOf(mjdUtc(750516300)), "c079124500");
    Bytes d(10);
    auto parts = cutAt(d, {0, 3, 3, 7, 20});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size() + parts[1].size() + parts[2].size(), 10u);
    EXPECT_EQ(cutEvery(d, 4).size(), 3u);
}


TEST(TsBuild, SharedPacketsPointAtEachSectionStart) {
    Bytes a = section(0x02, 1, 0, Bytes(88, 0x11));  // 100 bytes each
    Bytes b = section(0x02, 2, 0, Bytes(88, 0x22));
    Bytes c = section(0x02, 3, 0, Bytes(88, 0x33));
    uint8_t cc = 0;
    Bytes out = packetizeSections(0x100, cc, {a, b, c});
    ASSERT_EQ(out.size(), 2 * kPacket);
    EXPECT_EQ(out[1] & 0x40, 0x40);
    EXPECT_EQ(out[4], 0);               // a starts right away; b follows it in the same packet
    EXPECT_EQ(out[188 + 1] & 0x40, 0x40);
    EXPECT_EQ(out[188 + 4], 200 - 183);  // c starts 17 bytes into the second packet
    EXPECT_EQ(out[188 + 5 + 17], 0x02);
    // A section that would start on a packet's last byte, where no pointer
    // reaches it, starts the next packet behind one stuffing byte.
    Bytes d = section(0x02, 4, 0, Bytes(354, 0x44));  // 366 bytes: 183 + 183
    Bytes e = section(0x02, 5, 0, {});
    cc = 0;
    out = packetizeSections(0x100, cc, {d, e});
    ASSERT_EQ(out.size(), 3 * kPacket);
    EXPECT_EQ(out[188 + 1] & 0x40, 0x00);
    EXPECT_EQ(out[2 * 188 - 1], 0xFF);
    EXPECT_EQ(out[2 * 188 + 1] & 0x40, 0x40);
    EXPECT_EQ(out[2 * 188 + 4], 0);
    EXPECT_EQ(Bytes(out.begin() + 2 * 188 + 5, out.begin() + 2 * 188 + 5 + 12), e);
}

TEST(TsBuild, TeletextCoding) {
    // EN 300 706 Hamming 8/4 code bytes for the nibbles 0-15.
    const uint8_t hamming[16] = {0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F,
                                 0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};
    for (uint8_t n = 0; n < 16; ++n) EXPECT_EQ(ttx::hamming84(n), hamming[n]) << int(n);
    EXPECT_EQ(ttx::oddParity('A'), 0xC1);  // 0x41 has two bits set
    EXPECT_EQ(ttx::oddParity('C'), 0x43);
    EXPECT_EQ(ttx::reverseBits(0x27), 0xE4);

    Bytes header = ttx::headerPacket(1, 0x88, 0, ttx::HeaderFlags{}, "HEADER");
    ASSERT_EQ(header.size(), 42u);
    EXPECT_EQ(header[0], ttx::hamming84(1));
    EXPECT_EQ(header[2], ttx::hamming84(8));
    Bytes unit = ttx::dataUnit(ttx::rowPacket(8, 5, "Row five"), 0x03);
    ASSERT_EQ(unit.size(), 46u);
    EXPECT_EQ(hexOf(Bytes(unit.begin(), unit.begin() + 4)), "032ce7e4");
    EXPECT_EQ(unit[4], ttx::reverseBits(ttx::hamming84(0 | (5 & 1) << 3)));  // magazine 8 is sent as 0
    Bytes p = ttx::teletextPes(90000, {unit});
    EXPECT_EQ(p.size() % 184, 0u);  // the carriage fills whole packets
    EXPECT_EQ(p[8], 0x24);
}

TEST(TsBuild, DvbSubtitlePixelStrings) {
    // 8-bit: a run of colour 0, a run of colour 5, one 7, end of string.
    EXPECT_EQ(hexOf(dvbsub::pixelBlock(8, {{0, 0, 0, 5, 5, 5, 7}})), "12" "0003" "008305" "07" "0000" "f0");
    // 4-bit: colour 1, one pixel of colour 0, end of string, aligned.
    EXPECT_EQ(hexOf(dvbsub::pixelBlock(4, {{1, 0}})), "11" "10c000" "f0");
    // 2-bit: colour 3, one pixel of colour 0, end of string, aligned.
    EXPECT_EQ(hexOf(dvbsub::pixelBlock(2, {{3, 0}})), "10" "c400" "f0");
    Bytes obj = dvbsub::objectData(1, 7, 0, 2, {{1, 1}, {2, 2}});
    // 7 header bytes, two 4-byte field blocks, one stuffing byte.
    EXPECT_EQ(hexOf(Bytes(obj.begin(), obj.begin() + 6)), "0f130001" "0010");
    EXPECT_EQ(hexOf(dvbsub::pesData({dvbsub::endOfDisplaySet(1)})), "2000" "0f8000010000" "ff");
}

}  // namespace
