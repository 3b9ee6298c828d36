// The table layer on its own: routing, versions, completeness and the rules
// of each basic table, fed section by section.
#include <gtest/gtest.h>

#include "streams.h"
#include "tables.h"
#include "ts/crc32.h"

namespace {

using namespace tsbuild;

// Hands a bare section to the table layer, bypassing packets. The result says whether the state
// changed, so false covers repeated and refused sections alike.
bool feed(si::SiState& st, uint16_t pid, const Bytes& s) { return si::onSection(st, pid, s.data(), s.size()); }

// A section whose CRC is recomputed after an edit.
Bytes resealed(Bytes s) {
    // Drops the old four CRC bytes and appends a new value over what remains. The section comes in
    // by value, so the caller's copy keeps its bytes.
    s.resize(s.size() - 4);
    put32(s, ts::crc32Mpeg2(s.data(), s.size()));
    return s;
}

TEST(Tables, PatAndPmtVersions) {
    si::SiState st;
    EXPECT_FALSE(feed(st, 0x0100, pmt(1, 0x101, 0, {{0x02, 0x101, {}}})));  // no PAT yet
    EXPECT_TRUE(feed(st, 0x0000, pat(7, 0, {{0, 0x0020}, {1, 0x100}, {2, 0x200}})));
    // The program list differs, but the version alone decides whether the table is read again;
    // nitPid below still has its value from the first PAT.
    EXPECT_FALSE(feed(st, 0x0000, pat(7, 0, {{1, 0x100}})));  // same version: not parsed again
    EXPECT_EQ(st.nitPid, 0x0020);
    EXPECT_EQ(st.tsid, 7);

    // PID 0x0200 was assigned to program 2, so a PMT claiming program 1 there is refused and
    // leaves the service unparsed.
    EXPECT_FALSE(feed(st, 0x0200, pmt(1, 0x101, 0, {{0x02, 0x101, {}}})));  // wrong PID for program 1
    EXPECT_FALSE(st.services[1].pmtParsed);
    EXPECT_TRUE(feed(st, 0x0100, pmt(1, 0x101, 0, {{0x02, 0x101, {}}})));
    // The stream type changes without a new version, so the codec stays mpeg2. The same content
    // under version 1 is accepted and turns it into h264.
    EXPECT_FALSE(feed(st, 0x0100, pmt(1, 0x101, 0, {{0x1B, 0x101, {}}})));
    EXPECT_EQ(st.services[1].components.at(0).codec, "mpeg2");
    EXPECT_TRUE(feed(st, 0x0100, pmt(1, 0x101, 1, {{0x1B, 0x101, {}}})));
    EXPECT_EQ(st.services[1].components.at(0).codec, "h264");

    // A new PAT version adds and moves programs but removes none.
    EXPECT_TRUE(feed(st, 0x0000, pat(7, 1, {{3, 0x300}, {2, 0x210}})));
    // Program 1 survives from version 0, program 2 moves from 0x200 to 0x210, and program 3 is
    // new.
    EXPECT_EQ(st.patPrograms, (std::map<uint16_t, uint16_t>{{1, 0x100}, {2, 0x210}, {3, 0x300}}));
    EXPECT_EQ(st.services[2].pmtPid, 0x210);
    EXPECT_FALSE(si::isComplete(st, false));
}

TEST(Tables, WantedPids) {
    si::SiState st;
    // The PIDs wanted before any table has arrived. PID 0x0012 joins them when event tables are
    // asked for.
    std::set<uint16_t> base{0x0000, 0x0001, 0x0010, 0x0011, 0x0014, 0x1FFB, 0x0F00, 0x0F01};
    EXPECT_EQ(si::wantedPids(st, false), base);
    std::set<uint16_t> withEit = base;
    withEit.insert(0x0012);
    EXPECT_EQ(si::wantedPids(st, true), withEit);

    // Program 0 moves the NIT to 0x0030, so 0x0010 leaves the set. The PMT PID and the component
    // with application signalling enter it, but the video PID 0x501 does not, as it carries no
    // tables.
    feed(st, 0x0000, pat(1, 0, {{0, 0x0030}, {5, 0x500}}));
    feed(st, 0x0500, pmt(5, 0x501, 0, {{0x05, 0x0510, applicationSignalling()}, {0x02, 0x501, {}}}));
    std::set<uint16_t> want = base;
    want.erase(0x0010);
    want.insert({0x0030, 0x0500, 0x0510});
    EXPECT_EQ(si::wantedPids(st, false), want);
}

TEST(Tables, LengthLimitsAndApplicability) {
    Bytes good = pat(1, 0, {{1, 0x100}});
    Bytes mismatch = good;
    mismatch.push_back(0);  // one byte more than section_length says
    // A section marked as not current is well formed, so it is passed over without raising the
    // length error count.
    Bytes notCurrent = section(0x00, 1, 0, {0, 1, 0xE1, 0}, {.currentNext = false});
    // Eight header bytes, two of body and four of CRC make 14; the SDT's fixed part is three bytes
    // long, hence 8 + 3 + 4 = 15 as its minimum.
    Bytes tooShortSdt = section(0x42, 1, 0, {0x00, 0x01});  // 14 bytes, SDT needs 15
    // 254 programs of four bytes are 1016, plus eight header and four CRC bytes: four over the
    // 1024 a PAT section may have.
    Bytes tooLongPat = pat(1, 0, std::vector<Program>(254, Program{1, 0x100}));  // 1028 bytes

    struct Case {
        const char* name;
        uint16_t pid;
        Bytes section;
        bool changed;
        uint64_t lengthErrors;
    } cases[] = {
        {"good", 0x0000, good, true, 0},
        {"length mismatch", 0x0000, mismatch, false, 1},
        {"too short for its length field", 0x0000, Bytes{0x00, 0xB0}, false, 1},
        {"not yet applicable", 0x0000, notCurrent, false, 0},
        {"below the table's minimum", 0x0011, tooShortSdt, false, 1},
        {"above the table's maximum", 0x0000, tooLongPat, false, 1},
        {"PAT on another PID", 0x0020, good, false, 0},
        {"unknown table", 0x0000, section(0x99, 1, 0, Bytes(8, 0)), false, 0},
    };
    // Every case starts from an empty state. Otherwise the version seen in one case would suppress
    // the same PAT in another, and the error counts would add up.
    for (const Case& c : cases) {
        si::SiState st;
        EXPECT_EQ(feed(st, c.pid, c.section), c.changed) << c.name;
        EXPECT_EQ(st.lengthErrors, c.lengthErrors) << c.name;
    }
}

TEST(Tables, PmtClassificationFromDescriptors) {
    Bytes ac4 = descriptor(0x7F, {0x15, 0x00});
    // The second argument decides whether the track is audio description: 1 is, 2 is not. With 1,
    // a first argument of false gives the "receiver" mix checked below.
    Bytes receiverMix = supplementaryAudio(false, 1);
    Bytes notAd = supplementaryAudio(true, 2);
    Bytes opentv = descriptor(0x0F, {0x4F, 0x54, 0x56, 0x00});
    // This descriptor and the next differ in the component id alone: 0x000C sets the bml flag,
    // while 0x00A3 sets ginga and classifies the stream as ait.
    Bytes bml = descriptor(0xFD, {0x00, 0x0C});
    Bytes ginga = descriptor(0xFD, {0x00, 0xA3});
    Bytes vbiTeletext = teletext({{"nor", 2, 7, 0x77}}, 0x46);
    struct Case {
        const char* name;
        uint8_t type;
        Bytes descriptors;
        const char* codec;
        const char* kind;
    } cases[] = {
        {"private AC-3", 0x06, ac3(), "ac3", "audio"},
        {"private E-AC-3", 0x06, eac3(), "eac3", "audio"},
        {"private AAC", 0x06, descriptor(0x7C, {0x00}), "aac", "audio"},
        {"private AC-4", 0x06, ac4, "ac4", "audio"},
        {"AC-3 descriptor outside a private stream", 0x03, ac3(), "mp2", "audio"},
        {"application signalling on any type", 0x05, applicationSignalling(), "ait", "ait"},
        {"ISDB data component 0x00A3", 0x0D, ginga, "ait", "ait"},
        {"VBI teletext", 0x06, vbiTeletext, "teletext", "teletext"},
        {"plain private data", 0x06, {}, "unknown", "data"},
        {"later descriptors overwrite", 0x06, cat({ac3(), eac3()}), "eac3", "audio"},
    };
    // The PAT must go in before the PMT, or the PMT would be ignored and there would be no
    // component to inspect.
    for (const Case& c : cases) {
        si::SiState st;
        feed(st, 0, pat(1, 0, {{1, 0x100}}));
        feed(st, 0x100, pmt(1, 0x101, 0, {{c.type, 0x101, c.descriptors}}));
        const si::SiComponent& comp = st.services[1].components.at(0);
        EXPECT_EQ(comp.codec, c.codec) << c.name;
        EXPECT_EQ(comp.kind, c.kind) << c.name;
    }

    // One PMT with several components shows that flags stay with their own component and that two
    // can be set on the same one.
    si::SiState st;
    feed(st, 0, pat(1, 0, {{1, 0x100}}));
    feed(st, 0x100, pmt(1, 0x101, 0,
                        {{0x0F, 0x101, receiverMix},
                         {0x0F, 0x102, notAd},
                         {0x06, 0x103, cat({opentv, bml})},
                         {0x06, 0x104, vbiTeletext},
                         {0x05, 0x105, ginga}}));
    const auto& c = st.services[1].components;
    ASSERT_EQ(c.size(), 5u);
    EXPECT_TRUE(c[0].audioDescription);
    EXPECT_EQ(c[0].adMix, "receiver");
    EXPECT_FALSE(c[1].audioDescription);
    EXPECT_TRUE(c[2].opentv && c[2].bml);
    // The page keeps its hexadecimal digits: magazine 7 and page 0x77 give 7 * 256 + 119 = 1911,
    // or 0x777, which reads as page 777.
    EXPECT_EQ(c[3].teletext.at(0).page, 7 * 256 + 0x77);
    EXPECT_EQ(c[3].teletext.at(0).type, 2);
    EXPECT_TRUE(c[4].ginga);
    // The ginga component adds nothing to this set, although its own flag is set.
    EXPECT_EQ(si::interactiveKinds(st, st.services[1]), (std::set<std::string>{"bml", "opentv"}));
    EXPECT_EQ(st.truncatedDescriptors, 0u);
}

TEST(Tables, TimeTables) {
    Bytes goodTdt = tdt(sitest::kSampleTime);
    // A TDT has three header bytes, two of date and three BCD bytes of time, so hours, minutes and
    // seconds are at 5, 6 and 7. It carries no CRC, so it can be patched without resealing.
    auto tdtWith = [&](uint8_t hh, uint8_t mm, uint8_t ss) {
        Bytes s = goodTdt;
        s[5] = hh;
        s[6] = mm;
        s[7] = ss;
        return s;
    };
    Bytes mjdNone = goodTdt;
    mjdNone[3] = mjdNone[4] = 0xFF;
    // The extra zero byte makes nine bytes. The header length agrees with that, so it is the
    // table's fixed size that rules the section out.
    Bytes longTdt = shortSection(0x70, cat({mjdUtc(sitest::kSampleTime), Bytes{0}}));
    struct Case {
        const char* name;
        Bytes section;
        int64_t utc;
    } cases[] = {
        {"good", goodTdt, sitest::kSampleTime},
        {"hours 24", tdtWith(0x24, 0, 0), 0},
        {"minutes 60", tdtWith(0x10, 0x60, 0), 0},
        {"leap second", tdtWith(0x23, 0x59, 0x60), sitest::kSampleTime - 22 * 3600 - 13 * 60 - 20 + 86400},
        {"non-BCD digit", tdtWith(0x1A, 0, 0), 0},
        {"MJD 0xFFFF", mjdNone, 0},
        {"a TDT must be 8 bytes", longTdt, 0},
    };
    // A refused time leaves utcTime at 0. The leap second is accepted and equals the next
    // midnight: taking 22:13:20 off the sample time gives the start of the day, and 23:59:60 is
    // 86400 seconds later.
    for (const Case& c : cases) {
        si::SiState st;
        feed(st, 0x0014, c.section);
        EXPECT_EQ(st.utcTime, c.utc) << c.name;
    }

    si::SiState st;
    Bytes offsets = localTimeOffset({{"FRA", 1, 60, sitest::kSampleTime, 120}});
    Bytes badTot = tot(sitest::kSampleTime, offsets);
    // Unlike a TDT, a TOT ends in a CRC; one flipped bit there is enough to refuse the section and
    // count an error.
    badTot.back() ^= 1;
    EXPECT_FALSE(feed(st, 0x0014, badTot));
    EXPECT_EQ(st.crcErrors, 1u);
    EXPECT_TRUE(feed(st, 0x0014, tdt(sitest::kSampleTime)));
    EXPECT_FALSE(feed(st, 0x0014, tdt(sitest::kSampleTime)));  // same time: nothing changed
    // The time equals the one already stored, so the change reported here comes from the TOT being
    // seen and its offsets.
    EXPECT_TRUE(feed(st, 0x0014, tot(sitest::kSampleTime, offsets)));  // first TOT
    EXPECT_FALSE(feed(st, 0x0014, tot(sitest::kSampleTime, offsets)));
    ASSERT_EQ(st.timeOffsets.size(), 1u);
    EXPECT_EQ(st.timeOffsets[0], (si::SiTimeOffset{"FRA", 1, 60, sitest::kSampleTime, 120}));
    // Each accepted TOT replaces the offset list, so one without descriptors empties it.
    EXPECT_TRUE(feed(st, 0x0014, tot(sitest::kSampleTime, {})));  // offsets changed
    EXPECT_TRUE(st.timeOffsets.empty());
    EXPECT_TRUE(st.totSeen);

    // A time of change with a bad digit reads as 0.
    Bytes badChange = tot(sitest::kSampleTime, offsets);
    // Ten bytes precede the descriptor (3 header, 5 time, 2 loop length), then come 2 for its tag
    // and length, 3 country, 1 region, 2 offset and 2 date, giving index 20.
    badChange[10 + 2 + 3 + 1 + 2 + 2] = 0xAA;  // hour byte of time_of_change
    si::SiState st2;
    // The CRC must be renewed after the edit, or the section would be refused before its time of
    // change is read.
    feed(st2, 0x0014, resealed(badChange));
    ASSERT_EQ(st2.timeOffsets.size(), 1u);
    EXPECT_EQ(st2.timeOffsets[0].changeTime, 0);
}

TEST(Tables, SdtActualSectionsAndNewVersions) {
    si::SiState st;
    // The PAT names transport stream 5, the same as the SDT sections below, and having no programs
    // it leaves no PMT to wait for.
    feed(st, 0, pat(5, 0, {}));
    auto sdtSection = [](uint8_t version, uint8_t number, uint8_t last, uint16_t sid) {
        return sdt(5, 0x2000, version, {{.sid = sid, .descriptors = serviceDescriptor(1, "", "S")}}, true,
                   {.sectionNumber = number, .lastSectionNumber = last});
    };
    EXPECT_TRUE(feed(st, 0x0011, sdtSection(0, 0, 1, 1)));
    EXPECT_FALSE(st.sdtComplete);
    EXPECT_FALSE(si::isComplete(st, false));
    EXPECT_FALSE(feed(st, 0x0011, sdtSection(0, 0, 1, 1)));  // repeated
    EXPECT_TRUE(feed(st, 0x0011, sdtSection(0, 1, 1, 2)));
    EXPECT_TRUE(st.sdtComplete);
    EXPECT_TRUE(si::isComplete(st, false));  // a PAT without programs needs no PMT
    EXPECT_FALSE(si::isComplete(st, true));  // but --nit waits for the NIT actual

    // The table shrinks to one section: its new version alone completes it.
    EXPECT_TRUE(feed(st, 0x0011, sdtSection(1, 0, 0, 1)));
    EXPECT_TRUE(st.sdtComplete);
    // And grows again: the new version waits for both of its sections.
    EXPECT_TRUE(feed(st, 0x0011, sdtSection(2, 1, 1, 2)));
    EXPECT_FALSE(st.sdtComplete);
    EXPECT_TRUE(feed(st, 0x0011, sdtSection(2, 0, 1, 1)));
    EXPECT_TRUE(st.sdtComplete);

    // An SDT actual of another transport stream, even of the same version,
    // is counted afresh; back on the first one, its sections already seen
    // are not read again and the count that restarted does not complete.
    auto otherTs = [](uint8_t number, uint8_t last) {
        return sdt(6, 0x2000, 2, {{.sid = 3, .descriptors = serviceDescriptor(1, "", "T")}}, true,
                   {.sectionNumber = number, .lastSectionNumber = last});
    };
    // Stream 6 has the same version 2, yet its section counts as new, because the table's identity
    // includes the transport stream. It is one of two, so completeness is lost.
    EXPECT_TRUE(feed(st, 0x0011, otherTs(0, 1)));
    EXPECT_FALSE(st.sdtComplete);
    EXPECT_FALSE(feed(st, 0x0011, sdtSection(2, 0, 1, 1)));
    EXPECT_FALSE(st.sdtComplete);
    // This is the second of stream 6's two sections and completes the count, undisturbed by the
    // repeated section of stream 5 in between.
    EXPECT_TRUE(feed(st, 0x0011, otherTs(1, 1)));
    EXPECT_TRUE(st.sdtComplete);

    // An empty NIT in a single section is enough for completeness, which was the last thing
    // missing when the NIT is required.
    feed(st, 0x0010, nit(0x3000, 0, {}, {}));
    EXPECT_TRUE(st.nitComplete);
    EXPECT_EQ(st.networkId, 0x3000);
    EXPECT_TRUE(si::isComplete(st, true));
}

TEST(Tables, SdtOtherPublication) {
    auto other = [](uint16_t tsid, uint8_t number = 0, uint8_t last = 0) {
        // The service id is the stream id plus the section number, so the two sections for stream
        // 7 carry services 7 and 8 and the stored list must have two entries.
        return sdt(tsid, 0x2000, 0, {{.sid = uint16_t(tsid + number), .descriptors = serviceDescriptor(1, "", "O")}},
                   false, {.sectionNumber = number, .lastSectionNumber = last});
    };
    si::SiState st;
    // The actual SDT goes first, since the rule about PID 0x0F01 compares each stream with the one
    // it identifies.
    feed(st, 0x0011, sdt(5, 0x2000, 0, {{.sid = 1, .descriptors = {}}}));  // the actual transport stream is 0x2000:5
    EXPECT_TRUE(feed(st, 0x0F01, other(5)));
    EXPECT_EQ(st.otherServices.count({0x2000, 5}), 0u);  // the actual stream, on the alternate PID
    EXPECT_TRUE(feed(st, 0x0F01, other(6)));
    EXPECT_EQ(st.otherServices.count({0x2000, 6}), 1u);
    // The same section was already taken on 0x0F01, but that does not make it a repeat on this
    // PID, so it is read and published.
    EXPECT_TRUE(feed(st, 0x0011, other(5)));
    EXPECT_EQ(st.otherServices.count({0x2000, 5}), 1u);  // on PID 0x0011 it is listed
    EXPECT_FALSE(feed(st, 0x0011, other(5)));            // already stored

    EXPECT_TRUE(feed(st, 0x0011, other(7, 0, 1)));
    EXPECT_EQ(st.otherServices.count({0x2000, 7}), 0u);  // half a table is not published
    EXPECT_TRUE(feed(st, 0x0011, other(7, 1, 1)));
    ASSERT_EQ(st.otherServices.count({0x2000, 7}), 1u);
    EXPECT_EQ((st.otherServices[si::MuxKey{0x2000, 7}].size()), 2u);
}

TEST(Tables, CatListsEachSystemOnce) {
    si::SiState st;
    // The body has two bytes, but a CA descriptor needs four for its system id and PID, so it
    // counts as truncated.
    Bytes shortCa = descriptor(0x09, {0x01, 0x00});
    // Duplicates are judged by system and PID together: 0x1800 appears twice with PID 0x20 and
    // collapses, while PID 0x21 makes a separate entry.
    EXPECT_TRUE(feed(st, 0x0001, catSection(0, cat({caDescriptor(0x1800, 0x20), caDescriptor(0x1800, 0x20),
                                                     caDescriptor(0x1800, 0x21), shortCa}))));
    EXPECT_TRUE(st.catSeen);
    EXPECT_EQ(st.caSystems, (std::vector<si::CaSystem>{{0x1800, 0x20}, {0x1800, 0x21}}));
    EXPECT_EQ(st.truncatedDescriptors, 1u);
    // A second section re-reads both; the first one's truncation is not counted again.
    EXPECT_TRUE(feed(st, 0x0001, catSection(1, cat({caDescriptor(0x0500, 0x30), shortCa}),
                                            {.sectionNumber = 0, .lastSectionNumber = 1})));
    // The short descriptor in section 0 has raised the count from 1 to 2; reading that section
    // again along with this one leaves it at 2. The version 0 systems are gone, because a new
    // version rebuilds the list.
    EXPECT_TRUE(feed(st, 0x0001, catSection(1, caDescriptor(0x0600, 0x31), {.sectionNumber = 1, .lastSectionNumber = 1})));
    EXPECT_EQ(st.caSystems, (std::vector<si::CaSystem>{{0x0500, 0x30}, {0x0600, 0x31}}));
    EXPECT_EQ(st.truncatedDescriptors, 2u);
    EXPECT_FALSE(feed(st, 0x0001, catSection(1, caDescriptor(0x0600, 0x31), {.sectionNumber = 1, .lastSectionNumber = 1})));
}

}  // namespace
