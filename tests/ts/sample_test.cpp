// The shipped sample multiplex must keep what the demo shows: three
// services that split cleanly, audio in two languages with a broadcast-mix
// audio description, and subtitle and teletext components with payload.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <iterator>
#include <set>

#include "ts/clean_stream.h"
#include "ts/framer.h"
#include "ts/pid_tap.h"
#include "ts/pmt.h"
#include "ts/program_split.h"
#include "ts/psi.h"
#include "ts/section_collector.h"
#include "tsbuild.h"

namespace {

using tsbuild::Bytes;

// Reads the file on the first call and hands every test the same bytes. A file that cannot be
// opened gives an empty vector instead of an exception, which is why the first test asserts that
// there is data.
const Bytes& sample() {
    static const Bytes data = [] {
        std::ifstream in(KV_SAMPLE_TS, std::ios::binary);
        // istreambuf_iterator takes raw characters; a formatted istream_iterator would drop bytes
        // that look like whitespace.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    return data;
}

TEST(SampleMux, IsSmallAndListsThreeServices) {
    const Bytes& s = sample();
    ASSERT_FALSE(s.empty()) << KV_SAMPLE_TS;
    EXPECT_LE(s.size(), 5u * 1024 * 1024);
    // The packet loop below steps 188 bytes from offset 0 without searching for sync, so it relies
    // on whole, aligned packets.
    EXPECT_EQ(s.size() % 188, 0u);

    ts::PacketFramer framer;
    EXPECT_EQ(framer.frame(s).size(), s.size());
    EXPECT_EQ(framer.skipped(), 0u);

    // Every table PID carries sections with valid CRCs.
    std::set<uint16_t> tablePids{0x00, 0x10, 0x11, 0x12, 0x100, 0x200, 0x300};
    // One collector per PID, because each keeps a half-built section and the continuity counter of
    // its own packet sequence.
    std::map<uint16_t, ts::SectionCollector> collectors;
    std::map<uint16_t, int> goodSections;
    std::vector<Bytes> sections;
    std::vector<uint16_t> programmes;
    for (size_t at = 0; at < s.size(); at += 188) {
        ts::PacketRef p(s.data() + at, 188);
        uint16_t pid = ts::packetPid(p);
        if (!tablePids.count(pid)) continue;
        // collect() appends, so sections left from an earlier packet would be counted again.
        sections.clear();
        collectors[pid].collect(p, sections);
        for (const Bytes& sec : sections) {
            ASSERT_TRUE(ts::sectionCrcOk(sec)) << "PID " << pid;
            ++goodSections[pid];
            // The PAT repeats through the file; only the first one with entries is recorded.
            if (pid == 0 && programmes.empty())
                for (const ts::PatEntry& e : ts::parsePat(sec).entries) programmes.push_back(e.programNumber);
        }
    }
    // operator[] creates a zero for a PID that never appeared, so a missing table fails here.
    for (uint16_t pid : tablePids) EXPECT_GT(goodSections[pid], 5) << "PID " << pid;
    // Programme number 0 is the network PID entry, not a service, hence four numbers for three
    // services.
    EXPECT_EQ(programmes, (std::vector<uint16_t>{0, 0x0101, 0x0102, 0x0103}));
}

TEST(SampleMux, EveryServiceSplits) {
    for (int32_t sid : {0x0101, 0x0102, 0x0103}) {
        ts::ProgramSplit split(sid);
        size_t out = 0;
        // 65536 is 348 packets plus 112 bytes, so packets straddle the chunk borders and the split
        // has to carry the remainder over.
        for (const Bytes& chunk : tsbuild::cutEvery(sample(), 65536)) out += split.feed(chunk).size();
        EXPECT_TRUE(split.pmtSeen()) << sid;
        EXPECT_GT(out, 100u * 188) << sid;
    }
}

TEST(SampleMux, CleanChoosesByLanguageAndDescription) {
    struct Case {
        const char* name;
        ts::CleanPrefs prefs;
        int32_t audio, subtitle;
    };
    // The language list is in order of preference, and -1 means no subtitle was chosen. With "eng"
    // in service 0x0101, asking for description moves the audio from 0x102 to 0x104.
    for (const Case& c : std::vector<Case>{
             {"English", {{"eng"}, true, false, 0x0101}, 0x102, 0x105},
             {"German", {{"deu", "eng"}, false, false, 0x0101}, 0x103, -1},
             {"description", {{"eng"}, false, true, 0x0101}, 0x104, -1},
             {"German AC-3", {{"deu"}, true, false, 0x0102}, 0x203, 0x204},
         }) {
        ts::CleanStream clean(c.prefs);
        for (const Bytes& chunk : tsbuild::cutEvery(sample(), 65536)) clean.feed(chunk);
        // Stops before an empty optional is dereferenced below.
        ASSERT_TRUE(clean.selection().has_value()) << c.name;
        EXPECT_EQ(clean.selection()->audioPid, c.audio) << c.name;
        EXPECT_EQ(clean.selection()->subtitlePid, c.subtitle) << c.name;
    }
}

TEST(SampleMux, SubtitleAndTeletextPidsCarryPayload) {
    for (uint16_t pid : {0x105, 0x106, 0x204, 0x205}) {
        ts::PidTap tap(pid);
        int hits = 0;
        // feed() gives one answer per chunk, so this counts chunks with payload, not packets: the
        // minimum of 5 needs data in five separate chunks.
        for (const Bytes& chunk : tsbuild::cutEvery(sample(), 65536)) hits += tap.feed(chunk) ? 1 : 0;
        EXPECT_GE(hits, 5) << pid;
    }
}

}  // namespace
