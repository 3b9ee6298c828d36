// The stream builder underpins every parser test, so its own bytes are
// checked against hand-computed values here.
#include <gtest/gtest.h>

#include "hex.h"
#include "ts/crc32.h"
#include "tsbuild.h"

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

}  // namespace
