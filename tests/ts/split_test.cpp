// The programme split: output starts with our PAT and the PMT packet that
// completed the service's PMT, passes exactly the service's PIDs bit for bit,
// replaces every PAT start by our own PAT and pauses when the service moves.
#include <gtest/gtest.h>

#include "ts/program_split.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;
using tstest::Mux;
using namespace tsbuild;

constexpr uint16_t kTsid = 0x0ABC;
constexpr uint16_t kSid = 0x0102;

Bytes splitAll(ts::ProgramSplit& split, const Bytes& stream, const std::vector<size_t>& cuts = {}) {
    Bytes out;
    for (const Bytes& chunk : cutAt(stream, cuts)) append(out, tstest::toBytes(split.feed(chunk)));
    return out;
}

// Our PAT as the split should write it: one programme, the given version.
Bytes ownPat(uint8_t cc, uint8_t version, uint16_t pmtPid, uint16_t tsid = kTsid) {
    return tstest::tablePacket(0, cc, pat(tsid, version, {{kSid, pmtPid}}));
}

Bytes last(const Mux& m) { return Bytes(m.stream.end() - kPacket, m.stream.end()); }

class SplitTest : public ::testing::Test {
protected:
    Mux m;
    Bytes expected;
    // Appends a packet to the input and, when `passes`, to the expected output.
    void media(uint16_t pid, bool passes, uint8_t fill = 0x5A) {
        m.media(pid, fill);
        if (passes) append(expected, last(m));
    }
    void pmtSection(uint16_t pid, const Bytes& sec, bool passes) {
        m.section(pid, sec);
        if (passes) append(expected, last(m));
    }
    Bytes patSection(uint8_t version, uint16_t pmtPid = 0x100) {
        return pat(kTsid, version, {{0, 0x10}, {0x0101, 0x200}, {kSid, pmtPid}});
    }
    Bytes ourPmt(uint8_t version, std::vector<Es> streams = {{0x02, 0x111, {}}, {0x03, 0x112, iso639("eng")}}) {
        return pmt(kSid, 0x110, version, streams);
    }
};

TEST_F(SplitTest, OutputStartsWithOwnPatThenPassesOnlyTheService) {
    m.section(0, patSection(3));
    media(0x111, false);                                           // before the PMT: nothing
    pmtSection(0x200, pmt(0x0101, 0x211, 0, {{0x02, 0x211, {}}}), false);  // another programme's PMT
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(1), true);
    media(0x111, true);
    media(0x112, true);
    media(0x110, true);   // PCR PID
    media(0x211, false);  // other programme
    media(0x010, false);  // network information
    media(0x012, true);   // event information
    media(0x014, true);   // time and date
    media(0x013, false);
    media(0x1FFF, false);
    m.section(0, patSection(3));  // every later PAT start becomes one own PAT
    append(expected, ownPat(1, 0, 0x100));
    media(0x111, true);
    m.section(0, patSection(4));  // a new PAT version that keeps the service: same own PAT
    append(expected, ownPat(2, 0, 0x100));
    pmtSection(0x100, ourPmt(1), true);  // repeated PMT packets pass too

    for (const auto& cuts : tstest::awkwardCuts(m.size())) {
        ts::ProgramSplit split(kSid);
        EXPECT_EQ(splitAll(split, m.stream, cuts), expected) << tstest::cutsName(cuts);
        EXPECT_TRUE(split.programFound());
        EXPECT_TRUE(split.pmtSeen());
    }
}

TEST_F(SplitTest, FlagsFollowThePatAndThePmt) {
    ts::ProgramSplit split(kSid);
    m.section(0, patSection(0)).section(0, patSection(0));
    EXPECT_TRUE(split.feed(m.stream).empty());
    EXPECT_TRUE(split.programFound());
    EXPECT_FALSE(split.pmtSeen());

    Mux other;
    other.section(0, pat(kTsid, 0, {{0x0101, 0x200}})).section(0, pat(kTsid, 0, {{0x0101, 0x200}}));
    other.section(0x100, ourPmt(0)).section(0x100, ourPmt(0)).media(0x111).media(0x111);
    ts::ProgramSplit absent(kSid);
    EXPECT_TRUE(absent.feed(other.stream).empty());
    EXPECT_FALSE(absent.programFound());
    EXPECT_FALSE(absent.pmtSeen());
}

TEST_F(SplitTest, PatContinuationPacketsAreDroppedWithoutReplacement) {
    std::vector<Program> many;
    for (uint16_t i = 1; i <= 50; ++i) many.push_back({uint16_t(0x1000 + i), uint16_t(0x1000 + i)});
    many.push_back({kSid, 0x100});
    Bytes bigPat = pat(kTsid, 0, many);
    uint8_t cc = 0;
    ASSERT_EQ(packetizeSection(0, cc, bigPat).size(), 2 * kPacket);

    m.section(0, bigPat);
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(0), true);
    m.section(0, bigPat);  // two packets in, one own PAT out
    append(expected, ownPat(1, 0, 0x100));
    media(0x112, true);
    ts::ProgramSplit split(kSid);
    EXPECT_EQ(splitAll(split, m.stream), expected);
}

TEST_F(SplitTest, PmtWithTheSameVersionChangesNothing) {
    m.section(0, patSection(0));
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(1), true);
    // Same version, other content: 0x113 stays out, 0x112 stays in.
    pmtSection(0x100, ourPmt(1, {{0x02, 0x111, {}}, {0x03, 0x113, {}}}), true);
    media(0x113, false);
    media(0x112, true);
    // A new version rebuilds the set.
    pmtSection(0x100, ourPmt(2, {{0x02, 0x111, {}}, {0x03, 0x113, {}}}), true);
    media(0x113, true);
    media(0x112, false);
    ts::ProgramSplit split(kSid);
    EXPECT_EQ(splitAll(split, m.stream), expected);
}

TEST_F(SplitTest, MovedServicePausesUntilItsNewPmtAndLeaksNothing) {
    m.section(0, patSection(0));
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(1), true);
    media(0x111, true);
    // The service moves to PMT PID 0x300: our PAT goes out at once with the
    // next version, and the old PIDs, now another programme's, stay out.
    m.section(0, patSection(1, 0x300));
    append(expected, ownPat(1, 1, 0x300));
    media(0x111, false);
    media(0x112, false);
    media(0x110, false);
    media(0x012, false);
    pmtSection(0x100, ourPmt(2), false);  // the old PMT PID is no longer followed
    media(0x111, false);
    pmtSection(0x300, pmt(kSid, 0x311, 1, {{0x1B, 0x311, {}}}), true);  // same version number as before
    media(0x311, true);
    media(0x111, false);
    media(0x012, true);
    ts::ProgramSplit split(kSid);
    EXPECT_EQ(splitAll(split, m.stream, {188 * 5 + 17}), expected);
}

TEST_F(SplitTest, NewTransportStreamRebuildsOwnPat) {
    m.section(0, patSection(0));
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(1), true);
    // Another multiplex with the same PMT PID: our PAT takes its id and the
    // service waits for its PMT again.
    m.section(0, pat(0x0DEF, 0, {{kSid, 0x100}}));
    append(expected, ownPat(1, 1, 0x100, 0x0DEF));
    media(0x111, false);
    pmtSection(0x100, ourPmt(1), true);
    media(0x111, true);
    ts::ProgramSplit split(kSid);
    EXPECT_EQ(splitAll(split, m.stream), expected);
}

TEST_F(SplitTest, DamagedTablesAreIgnored) {
    Bytes badPat = patSection(0);
    badPat[10] ^= 0x01;  // one flipped bit: the CRC no longer holds
    Bytes badPmt = ourPmt(0);
    badPmt.back() ^= 0x01;
    m.section(0, badPat).section(0x100, ourPmt(0));  // no valid PAT yet: PMT not followed
    m.section(0, patSection(0)).section(0x100, badPmt);
    media(0x111, false);
    append(expected, ownPat(0, 0, 0x100));
    pmtSection(0x100, ourPmt(0), true);
    media(0x111, true);
    ts::ProgramSplit split(kSid);
    EXPECT_EQ(splitAll(split, m.stream), expected);
}

}  // namespace
