// The clean consumer: record kinds in their order, our own PAT and PMT byte
// for byte, the choice of audio and subtitle streams, random-access records
// and the pause when the programme moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "hex.h"
#include "ts/clean_stream.h"
#include "ts_fixture.h"

namespace {

using tstest::Bytes;
using tstest::Mux;
using namespace tsbuild;

// The transport stream id and programme number here go into both the source tables and the tables
// expected back, so a mismatch in either shows up as a byte difference.
constexpr uint16_t kTsid = 0x0ABC;
constexpr uint16_t kSid = 0x0102;
constexpr uint16_t kPmtPid = 0x100;

// Holds its own copy of the bytes, so records from several feeds can be joined in one list and
// compared whole, kind and content together.
struct Record {
    int kind;
    Bytes bytes;
    bool operator==(const Record&) const = default;
};

// gtest calls this when a comparison fails. Bytes are printed as hex up to four of them, so a
// state record shows its value while a table packet shows just its size.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Record& r) {
    os << "{kind " << r.kind << ", " << r.bytes.size() << " bytes";
    if (r.bytes.size() <= 4) os << " " << kvtest::hex(r.bytes.data(), r.bytes.size());
    return os << "}";
}

using Records = std::vector<Record>;

Records recordsOf(const ts::CleanOutput& out) {
    Records rs;
    for (const ts::CleanRecord& r : out.records) rs.push_back({r.kind, tstest::toBytes(out.bytes(r))});
    return rs;
}

// Feeds the chunks and joins the records of all feeds; media records that
// only a chunk boundary separated are merged back, so that any cutting of
// the same stream gives the same list.
Records cleanAll(ts::CleanStream& clean, const Bytes& stream, const std::vector<size_t>& cuts = {}) {
    Records all;
    for (const Bytes& chunk : cutAt(stream, cuts)) {
        for (Record& r : recordsOf(clean.feed(chunk))) {
            // A media record continues the open media or random-access record, so one
            // random-access packet followed by two media packets gives a single record of three. A
            // random-access record is not merged backwards, and media after a table record starts
            // an entry of its own.
            if (r.kind == ts::kRecordMedia && !all.empty() &&
                (all.back().kind == ts::kRecordMedia || all.back().kind == ts::kRecordRandomAccess))
                append(all.back().bytes, r.bytes);
            else
                all.push_back(std::move(r));
        }
    }
    return all;
}

// State records carry one byte: 1 once the programme is selected from the PAT, 2 once its PMT is
// known and streaming begins.
Record state(uint8_t s) { return {ts::kRecordState, Bytes{s}}; }
Record boundary() { return {ts::kRecordBoundary, {}}; }

// The last `packets` packets of the stream, or `take` of them from there.
Bytes last(const Mux& m, size_t packets = 1, size_t take = SIZE_MAX) {
    // Counts back from the current end, so the stream must already hold that many packets. last(m,
    // 5, 1) gives the fifth packet from the end alone, and last(m, 4, 3) gives the last four
    // without the final one.
    auto from = m.stream.end() - long(packets * kPacket);
    // The smaller count is taken before multiplying, so the SIZE_MAX default means all of them and
    // does not overflow.
    return Bytes(from, from + long(std::min(packets, take) * kPacket));
}

ts::CleanPrefs prefs(std::vector<std::string> languages = {}, bool subs = false, bool ad = false, int32_t sid = -1) {
    return ts::CleanPrefs{std::move(languages), subs, ad, sid};
}

// One video, two audio and one subtitle stream. Without language preferences the English audio
// 0x112 wins as the first in the list; with "deu" it is 0x113.
const std::vector<Es> kStreams = {
    {0x1B, 0x111, {}},
    {0x03, 0x112, iso639("eng")},
    {0x03, 0x113, iso639("deu")},
    {0x06, 0x114, subtitling({{"eng", 0x10, 1, 1}})},
};

// Entry 0 points to the network PID and is no programme. It is in the source so that the tests can
// see it left out of our own PAT.
Bytes programPat(uint8_t version, uint16_t pmtPid = kPmtPid) {
    return pat(kTsid, version, {{0, 0x10}, {kSid, pmtPid}});
}

// The stream and the expected list grow side by side, because last(m) reads the tail of the stream
// as it is at that moment. Moving a media() call past its last() would expect the wrong packets.
TEST(CleanStream, FreshConsumerAnnouncesStatesTablesAndMedia) {
    Mux m;
    Records expected;
    m.section(0, programPat(5));
    expected.push_back(boundary());
    expected.push_back(state(1));
    m.section(0, programPat(5));  // the same programme again: nothing while selected
    m.media(0x111);               // media before the PMT: dropped
    Bytes sourcePmt = pmt(kSid, 0x111, 3, kStreams);
    m.section(kPmtPid, sourcePmt);
    // Our tables carry the source version plus one: PAT 5 becomes 6 and PMT 3 becomes 4. The PAT
    // keeps a single programme, the PMT just the video and the chosen audio.
    Bytes ownPat = pat(kTsid, 6, {{kSid, kPmtPid}});
    Bytes ownPmt = pmt(kSid, 0x111, 4, {kStreams[0], kStreams[1]});
    expected.push_back({ts::kRecordSourcePmt, sourcePmt});
    expected.push_back(state(2));
    expected.push_back(boundary());
    // The second argument of tablePacket is the continuity counter. PAT and PMT have separate
    // counters, so both start at 0 here and both reach 1 when they are repeated below.
    expected.push_back({ts::kRecordPat, tstest::tablePacket(0, 0, ownPat)});
    expected.push_back({ts::kRecordPmt, tstest::tablePacket(kPmtPid, 0, ownPmt)});
    m.media(0x111, 0x01, /*randomAccess=*/true);
    Bytes rap = last(m);
    m.media(0x111, 0x02).media(0x113).media(0x114).media(0x010).media(0x112, 0x03);
    // Of the five packets after the random-access one, the first (video) and the last (chosen
    // audio) pass. The other audio, the subtitles and PID 0x010 are dropped without splitting the
    // record, which ends up with three packets.
    expected.push_back({ts::kRecordRandomAccess, cat({rap, last(m, 5, 1), last(m)})});
    m.section(0, programPat(5));  // while streaming, each PAT section is answered by ours
    expected.push_back({ts::kRecordPat, tstest::tablePacket(0, 1, ownPat)});
    m.section(kPmtPid, sourcePmt);  // a byte-identical PMT: only ours again
    expected.push_back({ts::kRecordPmt, tstest::tablePacket(kPmtPid, 1, ownPmt)});
    m.media(0x112, 0x04);
    expected.push_back({ts::kRecordMedia, last(m)});

    ts::CleanStream clean(prefs());
    EXPECT_EQ(cleanAll(clean, m.stream), expected);
    EXPECT_EQ(clean.state(), ts::kStateStreaming);
    for (const auto& cuts : tstest::awkwardCuts(m.size())) {
        // A fresh consumer for each cutting, since selection, versions and counters carry over
        // from feed to feed.
        ts::CleanStream c(prefs());
        EXPECT_EQ(cleanAll(c, m.stream, cuts), expected) << tstest::cutsName(cuts);
    }
}

// A lone packet has no second sync byte 188 bytes on to confirm it, so it is held back. The next
// feed brings that sync byte and releases the held PAT; the repeated PAT then adds no record.
TEST(CleanStream, OnePacketChunkWaitsForTheNext) {
    Mux m;
    m.section(0, programPat(0));
    ts::CleanStream clean(prefs());
    EXPECT_TRUE(clean.feed(m.stream).records.empty());  // not confirmed yet
    m.stream.clear();
    m.section(0, programPat(0));
    EXPECT_EQ(recordsOf(clean.feed(m.stream)), (Records{boundary(), state(1)}));
}

// The expected PIDs are signed and wider than a PID so that -1 can stand for no stream chosen.
struct Choice {
    const char* name;
    std::vector<Es> audio;
    ts::CleanPrefs prefs;
    int32_t audioPid;
    int32_t subtitlePid = -1;
};

TEST(CleanStream, ChoosesAudioAndSubtitles) {
    auto mp2 = [](uint16_t pid, Bytes d = {}) { return Es{0x03, pid, std::move(d)}; };
    auto dvbsub = [](uint16_t pid, const char* lang) { return Es{0x06, pid, subtitling({{lang, 0x10, 1, 1}})}; };
    // The first argument tells a mix made by the broadcaster from one the receiver has to make;
    // the second is the editorial class, 1 for audio description and 3 for spoken subtitles.
    const Bytes adBroadcast = supplementaryAudio(true, 1);
    const Bytes adReceiver = supplementaryAudio(false, 1);
    // Taken together the cases fix the ranking: main audio, then hearing impaired (type 2), clean
    // effects (type 1) and other types (0x80). Language decides within a class, in the order of
    // the preference list, and PMT order settles what is left. A broadcast-mix description goes
    // ahead of main audio when wished, and is not used as a substitute when it is not.
    const std::vector<Choice> cases = {
        {"role class outranks language", {mp2(0x201, iso639("eng")), mp2(0x202, iso639("deu", 2))},
         prefs({"deu", "eng"}), 0x201},
        {"no languages: first in the PMT", {mp2(0x201), mp2(0x202)}, prefs({"eng"}), 0x201},
        {"preferred language among main", {mp2(0x201, iso639("eng")), mp2(0x202, iso639("deu"))}, prefs({"deu"}),
         0x202},
        {"unlisted languages: PMT order", {mp2(0x201, iso639("eng")), mp2(0x202, iso639("deu"))}, prefs({"fra"}),
         0x201},
        {"language compared exactly", {mp2(0x201, iso639("eng")), mp2(0x202, iso639("deu"))}, prefs({"DEU"}),
         0x201},
        {"clean effects before other", {mp2(0x201, iso639("deu", 0x80)), mp2(0x202, iso639("eng", 1))},
         prefs({"deu"}), 0x202},
        {"hearing impaired before clean effects", {mp2(0x201, iso639("eng", 1)), mp2(0x202, iso639("eng", 2))},
         prefs(), 0x202},
        {"receiver-mix description keeps main", {mp2(0x201, cat({iso639("eng"), adReceiver})), mp2(0x202, iso639("eng"))},
         prefs({}, false, true), 0x202},
        {"broadcast-mix description when wished",
         {mp2(0x201, iso639("eng")), mp2(0x202, cat({iso639("eng"), adBroadcast}))}, prefs({}, false, true), 0x202},
        {"broadcast-mix description not wished",
         {mp2(0x201, iso639("eng")), mp2(0x202, cat({iso639("eng"), adBroadcast}))}, prefs(), 0x201},
        {"description by language",
         {mp2(0x201, iso639("eng")), mp2(0x202, cat({iso639("eng"), adBroadcast})),
          mp2(0x203, cat({iso639("deu"), adBroadcast}))},
         prefs({"deu"}, false, true), 0x203},
        {"description is never main", {mp2(0x201, cat({iso639("eng"), adBroadcast}))}, prefs(), -1},
        {"spoken subtitles are never main", {mp2(0x201, supplementaryAudio(true, 3)), mp2(0x202, iso639("eng", 0x80))},
         prefs(), 0x202},
        {"subtitle by language", {mp2(0x201), dvbsub(0x301, "eng"), dvbsub(0x302, "deu")}, prefs({"deu", "eng"}, true),
         0x201, 0x302},
        {"subtitle: first on a tie", {mp2(0x201), dvbsub(0x301, "eng"), dvbsub(0x302, "deu")}, prefs({}, true), 0x201,
         0x301},
        {"subtitles not wished", {mp2(0x201), dvbsub(0x301, "eng")}, prefs({"eng"}), 0x201, -1},
    };
    for (const Choice& c : cases) {
        // Every case gets the same video stream in front, so the choice under test is limited to
        // audio and subtitles.
        std::vector<Es> streams{{0x02, 0x111, {}}};
        streams.insert(streams.end(), c.audio.begin(), c.audio.end());
        Mux m;
        m.section(0, programPat(0)).section(kPmtPid, pmt(kSid, 0x111, 0, streams)).media(0x111);
        ts::CleanStream clean(c.prefs);
        const ts::CleanOutput& out = clean.feed(m.stream);
        // The checks below dereference the selection, so a missing one has to end the test here.
        ASSERT_TRUE(clean.selection().has_value()) << c.name;
        EXPECT_EQ(clean.selection()->videoPid, 0x111) << c.name;
        EXPECT_EQ(clean.selection()->audioPid, c.audioPid) << c.name;
        EXPECT_EQ(clean.selection()->subtitlePid, c.subtitlePid) << c.name;
        // Our PMT lists exactly the chosen streams, in PMT order.
        std::vector<Es> chosen;
        // A PID of -1 matches no stream, so a case without audio or subtitles expects a shorter
        // PMT.
        for (const Es& e : streams)
            if (e.pid == 0x111 || e.pid == c.audioPid || e.pid == c.subtitlePid) chosen.push_back(e);
        ASSERT_FALSE(out.records.empty()) << c.name;
        // The media packet at the end of the input makes the last record, which puts our PMT
        // directly before it.
        const ts::CleanRecord& pmtRecord = out.records[out.records.size() - 2];
        EXPECT_EQ(pmtRecord.kind, ts::kRecordPmt) << c.name;
        EXPECT_EQ(tstest::toBytes(out.bytes(pmtRecord)), tstest::tablePacket(kPmtPid, 0, pmt(kSid, 0x111, 1, chosen)))
            << c.name;
    }
}

// The PCR travels on PID 0x120, which the PMT does not list as a stream. Its packets must still
// pass, or a decoder would lose the programme clock.
TEST(CleanStream, SubtitlesAndOtherStreamsPassOnlyWhenChosen) {
    Mux m;
    m.section(0, programPat(0)).section(kPmtPid, pmt(kSid, 0x120, 0, kStreams));
    m.media(0x114, 0x01).media(0x113, 0x02).media(0x120, 0x03).media(0x112, 0x04);  // 0x120: PCR only
    ts::CleanStream withSubs(prefs({"deu"}, true));
    Records rs = recordsOf(withSubs.feed(m.stream));
    ASSERT_FALSE(rs.empty());
    // 0x114, 0x113 and 0x120 in one record; not 0x112.
    EXPECT_EQ(rs.back(), (Record{ts::kRecordMedia, last(m, 4, 3)}));
    // The list of chosen PIDs is in ascending order and leaves out 0x120, although packets of that
    // PID are passed on.
    EXPECT_EQ(withSubs.selection()->pids, (std::vector<uint16_t>{0x111, 0x113, 0x114}));

    ts::CleanStream noSubs(prefs({"deu"}));
    rs = recordsOf(noSubs.feed(m.stream));
    // Without subtitles 0x114 is dropped as well, which leaves 0x113 and 0x120, the first two of
    // the last three packets.
    EXPECT_EQ(rs.back(), (Record{ts::kRecordMedia, last(m, 3, 2)}));
}

TEST(CleanStream, PmtChangesWhileStreaming) {
    Mux m;
    m.section(0, programPat(0)).section(kPmtPid, pmt(kSid, 0x111, 7, kStreams));
    ts::CleanStream clean(prefs({"deu"}));
    // This first feed brings the consumer to streaming and uses up counter 0 of the PAT and the
    // PMT; the records compared below start from there.
    clean.feed(m.stream);
    ASSERT_EQ(clean.state(), ts::kStateStreaming);

    // A new version: kinds 5 and 3, our version one higher (8 -> 9), the
    // new choice in force at once.
    m.stream.clear();
    std::vector<Es> changed = {kStreams[0], {0x03, 0x115, iso639("deu")}};
    Bytes v8 = pmt(kSid, 0x111, 8, changed);
    // Audio moves from 0x113 to 0x115 in this PMT. The packet on the old PID right after it must
    // be dropped and the one on the new PID passed, within the same feed.
    m.section(kPmtPid, v8).media(0x113).media(0x115);
    EXPECT_EQ(recordsOf(clean.feed(m.stream)),
              (Records{{ts::kRecordSourcePmt, v8},
                       {ts::kRecordPmt, tstest::tablePacket(kPmtPid, 1, pmt(kSid, 0x111, 9, changed))},
                       {ts::kRecordMedia, last(m)}}));

    // A PMT without video: a boundary first, and still streaming.
    m.stream.clear();
    std::vector<Es> radio = {{0x03, 0x115, iso639("deu")}};
    Bytes v9 = pmt(kSid, 0x115, 9, radio);
    m.section(kPmtPid, v9).media(0x115);
    // The boundary does not reset the PMT counter, which goes on to 2, and neither a PAT nor a
    // state record is sent again.
    EXPECT_EQ(recordsOf(clean.feed(m.stream)),
              (Records{boundary(),
                       {ts::kRecordSourcePmt, v9},
                       {ts::kRecordPmt, tstest::tablePacket(kPmtPid, 2, pmt(kSid, 0x115, 10, radio))},
                       {ts::kRecordMedia, last(m)}}));
    EXPECT_EQ(clean.state(), ts::kStateStreaming);
}

TEST(CleanStream, RandomAccessPointsAlwaysOpenARecord) {
    Mux m;
    m.section(0, programPat(0)).section(kPmtPid, pmt(kSid, 0x111, 0, kStreams));
    ts::CleanStream clean(prefs());
    clean.feed(m.stream);
    m.stream.clear();
    // Packets 0 and 1 are video with the flag, 2 is plain audio, 3 is audio with the flag and 4 is
    // plain video. Records should therefore open at 0 and 1 and nowhere else.
    m.media(0x111, 0x01, true).media(0x111, 0x02, true).media(0x112).media(0x112, 0x03, true).media(0x111);
    Bytes s = m.stream;
    auto pk = [&](size_t i) { return Bytes(s.begin() + long(i * kPacket), s.begin() + long((i + 1) * kPacket)); };
    // The random-access flag on an audio packet means nothing.
    EXPECT_EQ(recordsOf(clean.feed(s)), (Records{{ts::kRecordRandomAccess, pk(0)},
                                                 {ts::kRecordRandomAccess, cat({pk(1), pk(2), pk(3), pk(4)})}}));
}

TEST(CleanStream, PatChangesAndProgrammeMoves) {
    Mux m;
    m.section(0, programPat(0)).section(kPmtPid, pmt(kSid, 0x111, 0, kStreams));
    ts::CleanStream clean(prefs());
    clean.feed(m.stream);

    // A new PAT version for the same programme: our PAT is rebuilt as 2.
    m.stream.clear();
    m.section(0, programPat(1));
    EXPECT_EQ(recordsOf(clean.feed(m.stream)),
              (Records{{ts::kRecordPat, tstest::tablePacket(0, 1, pat(kTsid, 2, {{kSid, kPmtPid}}))}}));

    // The programme moves to PMT PID 0x300: back to selected, no media.
    m.stream.clear();
    // A PMT on the old PID 0x100 follows the move and must not restart streaming, so the media
    // packets on both sides of it are dropped.
    m.section(0, programPat(2, 0x300)).media(0x111).media(0x112).section(kPmtPid, pmt(kSid, 0x111, 1, kStreams));
    m.media(0x111);
    EXPECT_EQ(recordsOf(clean.feed(m.stream)), (Records{boundary(), state(1)}));
    EXPECT_EQ(clean.state(), ts::kStateSelected);

    m.stream.clear();
    Bytes moved = pmt(kSid, 0x111, 0, kStreams);
    m.section(0x300, moved).media(0x111);
    Records rs = recordsOf(clean.feed(m.stream));
    // The records are indexed one by one below, so a wrong count has to stop the test first.
    ASSERT_EQ(rs.size(), 6u);
    EXPECT_EQ(rs[0], (Record{ts::kRecordSourcePmt, moved}));
    EXPECT_EQ(rs[1], state(2));
    EXPECT_EQ(rs[2], boundary());
    // The PAT counter runs on across the pause, from 1 to 2, and the version follows the source
    // PAT, 2 to 3.
    EXPECT_EQ(rs[3], (Record{ts::kRecordPat, tstest::tablePacket(0, 2, pat(kTsid, 3, {{kSid, 0x300}}))}));
    // On the new PID 0x300 the counter starts at 0. The source version 0 would give 1, which our
    // previous PMT already carried, so 2 is expected and a receiver can see the change.
    EXPECT_EQ(rs[4], (Record{ts::kRecordPmt, tstest::tablePacket(0x300, 0, pmt(kSid, 0x111, 2, {kStreams[0], kStreams[1]}))}));
    EXPECT_EQ(rs[5], (Record{ts::kRecordMedia, last(m)}));
}

// One stream with two programmes goes to three consumers: one asking for a programme the PAT does
// not list, one taking the first, and one asking for the second by number.
TEST(CleanStream, FollowsTheRequestedProgrammeOnly) {
    Mux m;
    m.section(0, pat(kTsid, 0, {{0, 0x10}, {0x0101, 0x200}, {kSid, kPmtPid}}));
    m.section(0, pat(kTsid, 0, {{0, 0x10}, {0x0101, 0x200}, {kSid, kPmtPid}}));
    m.section(0x200, pmt(0x0101, 0x211, 0, {{0x02, 0x211, {}}}));
    m.section(kPmtPid, pmt(kSid, 0x111, 0, kStreams));
    m.media(0x211).media(0x111);

    ts::CleanStream absent(prefs({}, false, false, 0x0999));
    // A programme missing from the PAT gives no records at all, not even a boundary, and the
    // consumer stays idle.
    EXPECT_TRUE(absent.feed(m.stream).records.empty());
    EXPECT_EQ(absent.state(), ts::kStateIdle);

    ts::CleanStream first(prefs());  // sid -1: the first programme other than 0
    first.feed(m.stream);
    ASSERT_TRUE(first.selection().has_value());
    EXPECT_EQ(first.selection()->videoPid, 0x211);

    ts::CleanStream chosen(prefs({}, false, false, kSid));
    Records rs = recordsOf(chosen.feed(m.stream));
    ASSERT_FALSE(rs.empty());
    // The packet on 0x211 belongs to the other programme, so the last record holds the 0x111
    // packet alone.
    EXPECT_EQ(rs.back(), (Record{ts::kRecordMedia, last(m)}));
}

}  // namespace
