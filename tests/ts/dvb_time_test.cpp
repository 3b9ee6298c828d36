// MJD and BCD fields: decoding, the checks each caller may apply, and the
// encoder of the stream builder against the decoder.
#include <gtest/gtest.h>

#include <vector>

#include "ts/dvb_time.h"

namespace {

TEST(DvbTime, DecodesAndChecks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // MJD then hh mm ss
        int64_t seconds;             // unchecked value
        bool digitsValid;
        bool timeOfDay;
        bool undefined;
    };
    const Case cases[] = {
        // 1993-10-13 12:45:00 UTC, the example of EN 300 468 annex C.
        {"annex C example", {0xC0, 0x79, 0x12, 0x45, 0x00}, 750516300, true, true, false},
        {"epoch", {0x9E, 0x8B, 0x00, 0x00, 0x00}, 0, true, true, false},
        {"leap second", {0x9E, 0x8B, 0x23, 0x59, 0x60}, 86400, true, true, false},
        {"hour 24", {0x9E, 0x8B, 0x24, 0x00, 0x00}, 86400, true, false, false},
        {"non-BCD digit at face value", {0x9E, 0x8B, 0x1A, 0x00, 0x00}, 20 * 3600, false, true, false},
        {"before 1970", {0x9E, 0x8A, 0x23, 0x00, 0x00}, -3600, true, true, false},
        {"no date", {0xFF, 0xFF, 0x00, 0x00, 0x00}, (0xFFFF - 40587) * 86400LL, true, true, true},
    };
    for (const Case& c : cases) {
        ts::ByteReader r(c.bytes.data(), c.bytes.size());
        ts::MjdTime t = ts::readMjdTime(r);
        EXPECT_TRUE(r.ok() && r.empty()) << c.name;
        EXPECT_EQ(t.unixSeconds(), c.seconds) << c.name;
        EXPECT_EQ(t.clock.digitsValid(), c.digitsValid) << c.name;
        EXPECT_EQ(t.clock.isTimeOfDay(), c.timeOfDay) << c.name;
        EXPECT_EQ(t.undefined(), c.undefined) << c.name;
    }
}

TEST(DvbTime, EncoderRoundTrips) {
    for (int64_t t : {int64_t(0), int64_t(-1), int64_t(-86400), int64_t(750516300), int64_t(1700000000),
                      int64_t(2000000000)}) {
        ts::MjdTime m = ts::toMjdTime(t);
        EXPECT_TRUE(m.clock.digitsValid()) << t;
        EXPECT_TRUE(m.clock.isTimeOfDay()) << t;
        EXPECT_EQ(m.unixSeconds(), t);
    }
}

TEST(DvbTime, BcdNumbers) {
    EXPECT_EQ(ts::bcdNumber(0x01172725, 8), 1172725u);
    EXPECT_EQ(ts::bcdNumber(0x0192, 4), 192u);
    EXPECT_EQ(ts::bcdNumber(0x0275000, 7), 275000u);
    EXPECT_EQ(ts::bcdNumber(0x0000000F, 1), 15u);  // a digit above 9 counts at face value
    EXPECT_EQ(ts::toBcdNumber(11727250 / 10, 8), 0x01172725u);
    EXPECT_EQ(ts::toBcdNumber(123456789, 8), 0x23456789u);  // the low digits only
    EXPECT_EQ(ts::bcdPair(ts::toBcdPair(59)), 59);
}

}  // namespace
