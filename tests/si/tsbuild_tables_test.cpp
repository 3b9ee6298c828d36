// The builder pieces added for the korvane-si tests, checked byte by byte so
// that a fault cannot hide behind a parser with the same fault.
#include <gtest/gtest.h>

#include "hex.h"
#include "tsbuild.h"

namespace {

using namespace tsbuild;

std::string hexOf(const Bytes& b) { return kvtest::hex(b.data(), b.size()); }

TEST(TsBuildTables, ConditionalAccessLinkageAndTimeOffsets) {
    EXPECT_EQ(hexOf(caDescriptor(0x0B00, 0x1500, {0xAB})), "09050b00f500ab");
    Bytes c = catSection(1, caDescriptor(0x0B00, 0x1500));
    EXPECT_EQ(hexOf(Bytes(c.begin(), c.end() - 4)), "01b00f" "ffff" "c3" "0000" "09040b00f500");
    EXPECT_EQ(hexOf(linkage(0x0102, 0x2000, 0x0021, 0x05)), "4a07" "0102" "2000" "0021" "05");
    // 1993-10-13 12:45:00 UTC is MJD 0xC079; a negative offset sets the polarity bit.
    EXPECT_EQ(hexOf(localTimeOffset({{"DEU", 3, -90, 750516300, -60}})),
              "580d" "444555" "0f" "0130" "c079124500" "0100");
    EXPECT_EQ(hexOf(localTimeOffset({{"FRA", 0, 60, 750516300, 120}})),
              "580d" "465241" "02" "0100" "c079124500" "0200");
}

}  // namespace
