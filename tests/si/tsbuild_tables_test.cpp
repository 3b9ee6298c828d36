// The builder pieces added for the korvane-si tests, checked byte by byte so
// that a fault cannot hide behind a parser with the same fault.
#include <gtest/gtest.h>

#include "hex.h"
#include "tsbuild.h"

namespace {

using namespace tsbuild;

std::string hexOf(const Bytes& b) { return kvtest::hex(b.data(), b.size()); }

TEST(TsBuildTables, ConditionalAccessLinkageAndTimeOffsets) {
    // The 13-bit PID is written with the three bits above it set, so 0x1500 | 0xE000 gives f500.
    // The length 05 counts two bytes of system id, two of PID and one private byte.
    EXPECT_EQ(hexOf(caDescriptor(0x0B00, 0x1500, {0xAB})), "09050b00f500ab");
    Bytes c = catSection(1, caDescriptor(0x0B00, 0x1500));
    // The CRC_32 is cut off here, yet the section length still counts it: 5 header bytes, 6
    // descriptor bytes and 4 CRC bytes make 0x00f. Version 1 appears as c3, which is 0xC0 | 1 << 1
    // | 1.
    EXPECT_EQ(hexOf(Bytes(c.begin(), c.end() - 4)), "01b00f" "ffff" "c3" "0000" "09040b00f500");
    EXPECT_EQ(hexOf(linkage(0x0102, 0x2000, 0x0021, 0x05)), "4a07" "0102" "2000" "0021" "05");
    // 1993-10-13 12:45:00 UTC is MJD 0xC079; a negative offset sets the polarity bit.
    EXPECT_EQ(hexOf(localTimeOffset({{"DEU", 3, -90, 750516300, -60}})),
              "580d" "444555" "0f" "0130" "c079124500" "0100");
    EXPECT_EQ(hexOf(localTimeOffset({{"FRA", 0, 60, 750516300, 120}})),
              "580d" "465241" "02" "0100" "c079124500" "0200");
}

// Without the CRC_32 and the 8 header bytes: what a table's body holds.
std::string bodyHex(const Bytes& section) { return hexOf(Bytes(section.begin() + 8, section.end() - 4)); }

TEST(TsBuildTables, DeliverySystems) {
    // Frequencies are BCD digits, in steps of 10 kHz here and of 100 Hz for cable. The seven-digit
    // symbol rate shares its last byte with the inner FEC, so 275000 and 3 give 02750003.
    EXPECT_EQ(hexOf(satelliteDelivery({.freqKHz = 11727250, .orbitalTenths = 192, .symbolRate = 275000, .fec = 3})),
              "430b" "01172725" "0192" "81" "02750003");
    EXPECT_EQ(hexOf(cableDelivery({.freqKHz = 346000, .modulation = 5, .symbolRate = 69000})),
              "440b" "03460000" "fff2" "05" "00690000");
    // This frequency is binary, not BCD, in steps of 10 Hz: 47400000 is 0x02d34440. Bandwidth
    // index 5 sits above two set bits, 5 << 2 | 3 = 0x17.
    EXPECT_EQ(hexOf(t2Delivery({.plpId = 1, .t2SystemId = 0x8001, .bandwidthIndex = 5,
                                .cells = {{.cellId = 7, .frequenciesHz = {474000000}}}})),
              "7f0d" "04" "01" "8001" "17" "00" "0007" "02d34440" "00");
    EXPECT_EQ(hexOf(s2xDelivery({.freqKHz = 11494000, .orbitalTenths = 130, .polarization = 1,
                                 .multipleInputStreams = true, .rolloff = 4, .symbolRate = 300000,
                                 .inputStreamId = 5})),
              "7f0f" "17" "0f" "5f" "01149400" "0130" "bc" "f0300000" "05");
    EXPECT_EQ(hexOf(frequencyList(1, {11727250, 12000000})), "6209" "fd" "01172725" "01200000");
    EXPECT_EQ(hexOf(cellList({{.cellId = 1, .latitude = 0x2000, .longitude = -0x1000, .extentLatitude = 0x123,
                               .extentLongitude = 0x456, .subcells = 1}})),
              "6c12" "0001" "2000" "f000" "123456" "08" "0000000000000000");
    EXPECT_EQ(hexOf(targetRegion("GBR", {{"", 3, 1, 2, 300}, {"FRA", 1, 9}})),
              "7f0e" "09" "474252" "fb" "01" "02" "012c" "fd" "465241" "09");
    EXPECT_EQ(hexOf(logicalChannels({{0x11, 5, true}, {0x12, 0x3C05, false}})), "8308" "0011c005" "00127c05");
}

TEST(TsBuildTables, EventDescriptors) {
    EXPECT_EQ(hexOf(extendedEvent(0, 1, "deu", {{"Regie", "X"}}, "Lang")),
              "4e12" "01" "646575" "08" "05" "5265676965" "01" "58" "04" "4c616e67");
    // The first byte is the type shifted left by two with the location in the low bits: 0x31 << 2
    // is c4 for an inline id, and 0x02 << 2 | 1 is 09 for a two-byte reference.
    EXPECT_EQ(hexOf(contentIdentifier({{0x31, "/e1"}, {0x02, "", 0x0102}})), "7608" "c4" "03" "2f6531" "09" "0102");
}

TEST(TsBuildTables, PsipAndApplicationTables) {
    EXPECT_EQ(hexOf(atscText("eng", "Hi")), "01" "656e67" "01" "00" "00" "02" "4869");
    // The name fills seven UTF-16 units, padded with zeros. Four set bits and two 10-bit numbers
    // pack 7 and 1 into f01c01.
    EXPECT_EQ(bodyHex(vct(0x0808, 1, {{.name = u"KVN", .major = 7, .minor = 1, .program = 3, .sourceId = 0x10}})),
              "00" "01" "004b0056004e0000000000000000" "f01c01" "04" "00000000" "0000" "0003" "0d" "c2" "0010"
              "fc00" "fc00");
    EXPECT_EQ(bodyHex(atscEit(0x10, 3, {{0x123, 1000000000, 1800, 1, atscText("eng", "A")}})),
              "00" "01" "c123" "3b9aca00" "d00708" "09" "01656e670100000141" "f000");
    // The source id takes the upper half and the event id is shifted left by two above the low
    // bits 10: 0x123 << 2 | 2 = 0x048E.
    EXPECT_EQ(eventEtmId(0x10, 0x123), 0x0010048Eu);
    Bytes a = ait(0x0010, 2, broadbandTransport("http://a/"), {{0x15, 0x2001, 1, simpleApplicationLocation("i.html")}});
    EXPECT_EQ(hexOf(Bytes(a.begin(), a.begin() + 8)).substr(6), "0010" "c5" "0000");
    EXPECT_EQ(bodyHex(a), "f010" "020e" "0003" "01" "09" "687474703a2f2f612f" "00"
                          "f011" "00000015" "2001" "01" "f008" "1506" "692e68746d6c");
}

}  // namespace
