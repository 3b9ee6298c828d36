// PMT parsing: the loops and their bounds, and the classification of each
// elementary stream into codec, kind, language, audio role and mix type.
#include <gtest/gtest.h>

#include "ts/pmt.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;
using namespace tsbuild;

// The outcome a case wants from one stream. An empty language means that no usable code was found:
// "e1g" yields one because of its digit, while "ENG" comes back as "eng".
struct Expect {
    std::string codec, kind, language;
    // As the cases below use it: 0 main or unspecified, 1 hearing impaired or clean audio, 2 clean
    // effects, 3 audio description, 4 spoken subtitles, 5 other.
    int32_t role = 0;
    // 0 without a supplementary audio descriptor, otherwise 1 for a broadcast mix and 2 for a
    // receiver mix.
    int32_t mix = 0;
};

// One stream_type with the raw bytes of its descriptor loop. The name is printed on failure, since
// all cases share one loop.
struct ClassCase {
    const char* name;
    uint8_t streamType;
    Bytes descriptors;
    Expect expect;
};

TEST(ParsePmt, ClassifiesStreams) {
    // Several cases pin precedence rather than a plain mapping. A codec descriptor such as AC-3
    // counts only under stream_type 0x06. A supplementary audio class overrides the ISO 639 audio
    // type: type 1 alone gives role 2, but with class 0 added it gives role 0. Type 3 is the
    // exception and keeps role 3 under class 0.
    const std::vector<ClassCase> cases = {
        {"mpeg2 video", 0x02, {}, {"mpeg2", "video", "", 0, 0}},
        {"h264 video", 0x1B, {}, {"h264", "video", "", 0, 0}},
        {"hevc video", 0x24, {}, {"hevc", "video", "", 0, 0}},
        {"mpeg1 video", 0x01, {}, {"mpeg1", "video", "", 0, 0}},
        {"mpeg4 video", 0x10, {}, {"mpeg4", "video", "", 0, 0}},
        {"mp2 audio", 0x03, iso639("ENG"), {"mp2", "audio", "eng", 0, 0}},
        {"mp2 audio type 4", 0x04, iso639("fra"), {"mp2", "audio", "fra", 0, 0}},
        {"aac", 0x0F, {}, {"aac", "audio", "", 0, 0}},
        {"heaac", 0x11, {}, {"heaac", "audio", "", 0, 0}},
        {"ac3 by type", 0x81, {}, {"ac3", "audio", "", 0, 0}},
        {"eac3 by type", 0x87, {}, {"eac3", "audio", "", 0, 0}},
        {"data types", 0x0D, {}, {"data", "data", "", 0, 0}},
        {"unknown type", 0x99, {}, {"unknown", "data", "", 0, 0}},
        {"private without descriptors", 0x06, {}, {"unknown", "data", "", 0, 0}},
        {"private ac3", 0x06, cat({iso639("deu"), ac3()}), {"ac3", "audio", "deu", 0, 0}},
        {"private eac3", 0x06, eac3(), {"eac3", "audio", "", 0, 0}},
        {"private aac", 0x06, descriptor(0x7C, {0x58}), {"aac", "audio", "", 0, 0}},
        {"private ac4", 0x06, descriptor(0x7F, {0x15, 0x00}), {"ac4", "audio", "", 0, 0}},
        {"empty extension is no ac4", 0x06, descriptor(0x7F, {}), {"unknown", "data", "", 0, 0}},
        {"dvb subtitle", 0x06, cat({iso639("ENG"), subtitling({{"eng", 0x10, 1, 1}})}),
         {"dvbsub", "subtitle", "eng", 0, 0}},
        {"subtitle language", 0x06, subtitling({{"Fin", 0x10, 1, 1}}), {"dvbsub", "subtitle", "fin", 0, 0}},
        {"teletext", 0x06, teletext({{"swe", 1, 1, 0x00}}), {"teletext", "teletext", "swe", 0, 0}},
        {"vbi teletext", 0x06, teletext({{"nor", 2, 8, 0x88}}, 0x46), {"teletext", "teletext", "nor", 0, 0}},
        {"ac3 descriptor ignored off private", 0x03, ac3(), {"mp2", "audio", "", 0, 0}},
        {"subtitling ignored off private", 0x03, subtitling({{"eng", 0x10, 1, 1}}), {"mp2", "audio", "", 0, 0}},
        {"application signalling", 0x05, applicationSignalling(), {"ait", "ait", "", 0, 0}},
        {"non-letter language", 0x03, iso639("e1g"), {"mp2", "audio", "", 0, 0}},
        {"clean effects", 0x03, iso639("eng", 1), {"mp2", "audio", "eng", 2, 0}},
        {"hearing impaired", 0x03, iso639("eng", 2), {"mp2", "audio", "eng", 1, 0}},
        {"visual impaired commentary", 0x03, iso639("eng", 3), {"mp2", "audio", "eng", 3, 0}},
        {"other audio type", 0x03, iso639("eng", 0x80), {"mp2", "audio", "eng", 5, 0}},
        {"description, broadcast mix", 0x03, cat({iso639("eng"), supplementaryAudio(true, 1)}),
         {"mp2", "audio", "eng", 3, 1}},
        {"description, receiver mix", 0x03, supplementaryAudio(false, 1, "DEU"), {"mp2", "audio", "deu", 3, 2}},
        {"class 0 keeps audio type 3", 0x03, cat({iso639("eng", 3), supplementaryAudio(true, 0)}),
         {"mp2", "audio", "eng", 3, 1}},
        {"class 0 is main otherwise", 0x03, cat({iso639("eng", 1), supplementaryAudio(true, 0)}),
         {"mp2", "audio", "eng", 0, 1}},
        {"class 2 clean audio", 0x03, supplementaryAudio(true, 2), {"mp2", "audio", "", 1, 1}},
        {"class 3 spoken subtitles", 0x03, supplementaryAudio(true, 3), {"mp2", "audio", "", 4, 1}},
        {"class 7 other", 0x03, supplementaryAudio(true, 7), {"mp2", "audio", "", 5, 1}},
        {"first-pass language wins", 0x03, cat({iso639("eng"), supplementaryAudio(true, 1, "fra")}),
         {"mp2", "audio", "eng", 3, 1}},
        {"overrunning descriptor ends the loop", 0x03, cat({iso639("eng"), Bytes{0x0A, 0x09, 'f', 'r', 'a'}}),
         {"mp2", "audio", "eng", 0, 0}},
    };
    for (const ClassCase& c : cases) {
        // Each case gets its own section with a single stream, so no descriptor can influence
        // another case.
        Bytes s = pmt(0x0102, 0x101, 4, {{c.streamType, 0x123, c.descriptors}});
        ts::PmtInfo p = ts::parsePmt(s);
        ASSERT_TRUE(p.ok) << c.name;
        // Must be an ASSERT, because streams[0] is read next; it ends the whole test, leaving
        // later cases unrun.
        ASSERT_EQ(p.streams.size(), 1u) << c.name;
        const ts::PmtStream& st = p.streams[0];
        EXPECT_EQ(st.codec, c.expect.codec) << c.name;
        EXPECT_EQ(st.kind, c.expect.kind) << c.name;
        EXPECT_EQ(st.language, c.expect.language) << c.name;
        EXPECT_EQ(st.audioRole, c.expect.role) << c.name;
        EXPECT_EQ(st.mixType, c.expect.mix) << c.name;
        // The descriptor bytes are handed through untouched, even in the overrunning case: its
        // last descriptor announces 9 bytes and has 3, which stops the interpretation but does not
        // trim the copy.
        EXPECT_EQ(st.descriptors, c.descriptors) << c.name;
    }
}

TEST(ParsePmt, HeaderFieldsAndStreamOrder) {
    // A non-empty program_info moves the start of the stream loop, so the stream checks below also
    // depend on its length being skipped correctly.
    Bytes info = descriptor(0x09, {0x0B, 0x00, 0xE1, 0x00});  // a CA descriptor
    // 0x1FFF sets all 13 bits of the PID field, and the two bytes of 0x0102 differ, so a narrow
    // mask or swapped bytes would show.
    Bytes s = pmt(0x0102, 0x1FFF, 9, {{0x02, 0x200, {}}, {0x03, 0x201, iso639("eng")}, {0x06, 0x202, ac3()}}, info);
    ts::PmtInfo p = ts::parsePmt(s);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.programNumber, 0x0102);
    EXPECT_EQ(p.version, 9);
    EXPECT_EQ(p.pcrPid, 0x1FFF);
    EXPECT_EQ(p.programInfo, info);
    ASSERT_EQ(p.streams.size(), 3u);
    EXPECT_EQ(p.streams[0].pid, 0x200);
    EXPECT_EQ(p.streams[1].pid, 0x201);
    EXPECT_EQ(p.streams[2].pid, 0x202);
    EXPECT_EQ(p.streams[2].streamType, 0x06);
}

TEST(ParsePmt, OverrunningLoopsFailTheParse) {
    // Wraps a body in the section header and CRC, so that a rejection comes from the lengths
    // inside the body.
    auto withBody = [](const Bytes& body) { return section(0x02, 1, 0, body); };
    // Three reserved bits followed by the 13-bit PCR PID 0x100.
    const Bytes pcr{0xE1, 0x00};
    struct Case {
        const char* name;
        Bytes section;
    };
    // Each entry breaks one rule. The first announces 16 bytes of program_info where 4 follow, the
    // second has 4 of the 5 ES header bytes, and the third announces 8 bytes of ES_info where 2
    // follow. The fourth is well formed apart from its table_id. The last is one byte below the 16
    // of a PMT without streams.
    const std::vector<Case> bad = {
        {"program_info past the end", withBody(cat({pcr, Bytes{0xF0, 0x10, 0x0A, 0x02, 'e', 'n'}}))},
        {"ES header cut short", withBody(cat({pcr, Bytes{0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0}}))},
        {"ES_info past the end", withBody(cat({pcr, Bytes{0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0, 0x08, 0x0A, 0x02}}))},
        {"table_id of a PAT", section(0x00, 1, 0, cat({pcr, Bytes{0xF0, 0x00, 0x02, 0xE1, 0x00, 0xF0, 0x00}}))},
        {"too short", Bytes(15, 0x02)},
    };
    for (const Case& c : bad) EXPECT_FALSE(ts::parsePmt(c.section).ok) << c.name;

    // The same body is accepted below with default options, so the current_next_indicator alone
    // causes this rejection.
    SectionOptions notCurrent;
    notCurrent.currentNext = false;
    EXPECT_FALSE(ts::parsePmt(section(0x02, 1, 0, cat({pcr, Bytes{0xF0, 0x00}}), notCurrent)).ok);
    // No streams at all is a valid PMT.
    ts::PmtInfo empty = ts::parsePmt(section(0x02, 1, 0, cat({pcr, Bytes{0xF0, 0x00}})));
    // An empty stream list alone does not signal failure; callers have to look at ok.
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.streams.empty());
}

}  // namespace
