// ATSC PSIP: the master guide's PIDs, virtual channels as services, system
// time, and the events built from the event and extended text tables.
#include <gtest/gtest.h>

#include "streams.h"
#include "tables.h"
#include "ts/crc32.h"

namespace {

using namespace tsbuild;

constexpr uint16_t kBase = 0x1FFB;
constexpr uint16_t kEit0 = 0x1D00, kEit1 = 0x1D01, kEtt0 = 0x1E00, kChannelEtt = 0x1E80;
constexpr uint32_t kStart = 1000000000;  // GPS seconds

bool feed(si::SiState& st, uint16_t pid, const Bytes& s) { return si::onSection(st, pid, s.data(), s.size()); }

Bytes guide(uint8_t version = 0) {
    return mgt(version, {{0x0000, kBase},  // the channel table itself
                         {0x0100, kEit0},
                         {0x0101, kEit1},
                         {0x0200, kEtt0},
                         {0x0004, kChannelEtt},
                         {0x0301, 0x1D05},  // a rating region table
                         {0x0102, 0x0010},  // too low a PID
                         {0x0103, 0x1FFF}});
}

VirtualChannel channel(std::u16string name, uint16_t minor, uint16_t program, uint16_t source) {
    return {.name = std::move(name), .major = 7, .minor = minor, .program = program, .sourceId = source};
}

// PAT, MGT and a channel table with two channels: sources 0x10 and 0x11.
si::SiState tunedState() {
    si::SiState st;
    feed(st, 0x0000, pat(0x0808, 0, {{3, 0x30}, {4, 0x40}}));
    feed(st, kBase, guide());
    feed(st, kBase, vct(0x0808, 0, {channel(u"ONE", 1, 3, 0x10), channel(u"TWO", 2, 4, 0x11)}));
    return st;
}

Bytes oneEvent(uint16_t source, uint16_t eventId, const Bytes& title, uint8_t version = 0) {
    return atscEit(source, version, {{eventId, kStart, 1800, 1, title}});
}

TEST(Psip, MasterGuideTablePids) {
    si::SiState st;
    EXPECT_TRUE(feed(st, kBase, guide()));
    EXPECT_EQ(st.mgtPids, (std::map<uint16_t, uint16_t>{{kEit0, 0x0100}, {kEit1, 0x0101}, {kChannelEtt, 0x0004},
                                                        {kEtt0, 0x0200}}));
    std::set<uint16_t> wanted = si::wantedPids(st, false);
    for (uint16_t pid : {kEit0, kEit1, kEtt0, kChannelEtt}) EXPECT_EQ(wanted.count(pid), 1u) << pid;
    EXPECT_EQ(wanted.count(0x1D05), 0u);
    EXPECT_FALSE(feed(st, kBase, guide()));  // the same version again

    // Event tables are read only on the PIDs the guide names.
    feed(st, 0x1D05, oneEvent(0x10, 1, atscText("eng", "X")));
    feed(st, kEtt0, oneEvent(0x10, 2, atscText("eng", "X")));
    feed(st, kEit0, oneEvent(0x10, 3, atscText("eng", "X")));
    EXPECT_EQ(st.atscEvents.size(), 1u);
    EXPECT_EQ(st.atscEvents.count({0x10, 3}), 1u);

    // A new version replaces the PIDs; a table of another protocol version is ignored.
    EXPECT_TRUE(feed(st, kBase, mgt(1, {{0x0100, 0x1D10}})));
    EXPECT_EQ(st.mgtPids, (std::map<uint16_t, uint16_t>{{0x1D10, 0x0100}}));
    Bytes future = mgt(2, {{0x0100, 0x1D20}});
    future[8] = 1;
    future.resize(future.size() - 4);
    put32(future, ts::crc32Mpeg2(future.data(), future.size()));
    EXPECT_FALSE(feed(st, kBase, future));
    EXPECT_EQ(st.mgtPids.count(0x1D20), 0u);
}

TEST(Psip, VirtualChannelsBecomeServices) {
    VirtualChannel radio = channel(u"Caf\u00e9 ", 2, 4, 0x11);
    radio.serviceType = 3;
    radio.accessControlled = true;
    VirtualChannel hidden = channel(u"HID", 3, 5, 0x12);
    hidden.hidden = true;
    VirtualChannel noProgram = channel(u"NUL", 4, 0, 0x13);
    VirtualChannel data = channel(std::u16string(u"AB\0CD", 5), 5, 6, 0x14);
    data.serviceType = 4;
    VirtualChannel other = channel(u"\xD800X", 6, 7, 0x15);
    other.serviceType = 9;
    VirtualChannel tv = channel(u"KVN-HD ", 1, 3, 0x10);
    tv.major = 1000;

    si::SiState st;
    EXPECT_TRUE(feed(st, kBase, vct(0x0808, 0, {tv, radio, hidden, noProgram, data, other}, true)));
    EXPECT_TRUE(st.atsc);
    EXPECT_EQ(st.services.count(5), 0u);
    EXPECT_EQ(st.services.count(0), 0u);
    struct Expect {
        uint16_t program;
        const char* name;
        int32_t major, minor;
        uint8_t type;
        bool scrambled;
    } expected[] = {
        {3, "KVN-HD", 1000, 1, 0x01, false},
        {4, "Caf\xc3\xa9", 7, 2, 0x02, true},
        {6, "AB", 7, 5, 0x0C, false},
        {7, "\xef\xbf\xbdX", 7, 6, 0x1F, false},
    };
    for (const Expect& e : expected) {
        const si::SiService& s = st.services.at(e.program);
        EXPECT_EQ(s.serviceId, e.program);
        EXPECT_EQ(s.name, e.name) << e.program;
        EXPECT_EQ(s.major, e.major) << e.program;
        EXPECT_EQ(s.minor, e.minor) << e.program;
        EXPECT_EQ(s.serviceType, e.type) << e.program;
        EXPECT_EQ(s.scrambled, e.scrambled) << e.program;
    }
    EXPECT_EQ(st.sourcePrograms, (std::map<uint16_t, uint16_t>{{0x10, 3}, {0x11, 4}, {0x14, 6}, {0x15, 7}}));
    EXPECT_FALSE(feed(st, kBase, vct(0x0808, 0, {tv}, true)));  // same version and section

    // With a PAT and its PMTs an ATSC stream is complete without an SDT.
    feed(st, 0x0000, pat(0x0808, 0, {}));
    EXPECT_TRUE(si::isComplete(st, true));
}

TEST(Psip, EventsWaitForTheirChannelAndFollowTheClock) {
    si::SiState st;
    feed(st, 0x0000, pat(0x0808, 0, {{3, 0x30}}));
    feed(st, kBase, guide());
    Bytes title = multipleString({{"spa", {{0, 0, bytes("Noticias")}}}, {"eng", {{0, 0, bytes("News  ")}}}});
    feed(st, kEit0, oneEvent(0x10, 0x123, title));
    EXPECT_TRUE(st.events.empty());  // no channel names the source yet

    feed(st, kBase, vct(0x0808, 0, {channel(u"ONE", 1, 3, 0x10)}));
    const si::EventKey key{0, 0x0808, 3, 0x123};
    ASSERT_EQ(st.events.count(key), 1u);
    EXPECT_EQ(st.events.at(key).start, kStart + kGpsEpoch);
    EXPECT_EQ(st.events.at(key).duration, 1800u);
    EXPECT_EQ(st.events.at(key).title, "News");
    EXPECT_EQ(st.events.at(key).lang, "eng");
    EXPECT_EQ(st.events.at(key).pf, -1);

    EXPECT_TRUE(feed(st, kBase, stt(kStart + 100, 18)));
    EXPECT_EQ(st.utcTime, kStart + 100 - 18 + kGpsEpoch);
    EXPECT_EQ(st.events.at(key).start, kStart - 18 + kGpsEpoch);
    EXPECT_TRUE(feed(st, kBase, stt(kStart + 101, 18)));   // the time moved
    EXPECT_FALSE(feed(st, kBase, stt(kStart + 101, 18)));  // nothing moved
    EXPECT_FALSE(feed(st, kBase, stt(0, 17)));             // no time at all

    // The extended text joins the event; a channel's own text does not.
    feed(st, kEtt0, ett(eventEtmId(0x10, 0x123), 0, atscText("eng", "The whole story")));
    feed(st, kEtt0, ett(0x00100000, 0, atscText("eng", "About the channel")));
    EXPECT_EQ(st.events.at(key).extText, "The whole story");

    // A new transport_stream_id moves the events.
    feed(st, 0x0000, pat(0x0909, 1, {{3, 0x30}}));
    EXPECT_EQ(st.events.count(key), 0u);
    EXPECT_EQ(st.events.at({0, 0x0909, 3, 0x123}).extText, "The whole story");
}

TEST(Psip, CompressedStringsAreCountedOnce) {
    si::SiState st = tunedState();
    AtscSegment huffman{1, 0, {0x12, 0x34}};
    Bytes title = multipleString({{"eng", {huffman, {0, 0, bytes("Plain")}}}});
    for (int i = 0; i < 3; ++i) feed(st, kEit0, oneEvent(0x10, 1, title));
    EXPECT_EQ(st.atscSkippedStrings, 1);  // the same section is read once per version
    const si::SiEvent& e = st.events.at({0, 0x0808, 3, 1});
    EXPECT_EQ(e.title, "Plain");
    EXPECT_TRUE(e.compressed);

    // An extended text has no version to go by: each content counts once,
    // however often it is sent.
    Bytes textA = multipleString({{"eng", {huffman, huffman}}});
    Bytes textB = multipleString({{"eng", {huffman, {0, 0, bytes("B")}}}});
    for (int i = 0; i < 5; ++i) feed(st, kEtt0, ett(eventEtmId(0x11, 2), 0, textA));
    EXPECT_EQ(st.atscSkippedStrings, 3);
    feed(st, kEtt0, ett(eventEtmId(0x11, 2), 0, textB));
    feed(st, kEtt0, ett(eventEtmId(0x11, 2), 0, textB));
    EXPECT_EQ(st.atscSkippedStrings, 4);
    feed(st, kEtt0, ett(eventEtmId(0x11, 2), 0, textA));
    EXPECT_EQ(st.atscSkippedStrings, 6);
    EXPECT_TRUE(st.ettTexts.at({0x11, 2}).compressed);

    // The event arrives after its text and takes it, compressed flag included.
    feed(st, kEit0, oneEvent(0x11, 2, atscText("eng", "Title")));
    EXPECT_EQ(st.events.at({0, 0x0808, 4, 2}).extText, "");
    EXPECT_TRUE(st.events.at({0, 0x0808, 4, 2}).compressed);
    EXPECT_EQ(st.atscSkippedStrings, 6);
}

TEST(Psip, NewVersionsReplaceEvents) {
    si::SiState st = tunedState();
    feed(st, kEit0, atscEit(0x10, 0, {{1, kStart, 60, 0, atscText("eng", "A")}, {2, kStart + 60, 60, 0, atscText("eng", "B")}}));
    feed(st, kEit1, atscEit(0x10, 0, {{2, kStart + 60, 60, 0, atscText("eng", "B")}, {3, kStart + 120, 60, 0, atscText("eng", "C")}}));
    feed(st, kEit0, atscEit(0x11, 0, {{1, kStart, 60, 0, atscText("eng", "Other source")}}));
    EXPECT_EQ(st.events.size(), 4u);

    // EIT-0 moves on: its old events go, except one that EIT-1 still carries.
    feed(st, kEit0, atscEit(0x10, 1, {{4, kStart + 180, 60, 0, atscText("eng", "D")}}));
    EXPECT_EQ(st.events.count({0, 0x0808, 3, 1}), 0u);
    EXPECT_EQ(st.events.count({0, 0x0808, 3, 2}), 1u);
    EXPECT_EQ(st.events.count({0, 0x0808, 3, 3}), 1u);
    EXPECT_EQ(st.events.count({0, 0x0808, 3, 4}), 1u);
    EXPECT_EQ(st.events.count({0, 0x0808, 4, 1}), 1u);  // another source's table is its own

    // A channel table without source 0x11 drops that source's events.
    feed(st, kBase, vct(0x0808, 1, {channel(u"ONE", 1, 3, 0x10)}));
    EXPECT_EQ(st.events.count({0, 0x0808, 4, 1}), 0u);
    EXPECT_EQ(st.events.size(), 3u);
    EXPECT_EQ(st.atscEvents.size(), 4u);  // kept for when the channel returns
}

TEST(Psip, Document) {
    sitest::Mux m;
    m.add(0x0000, pat(0x0808, 0, {{3, 0x30}}));
    m.add(0x0030, pmt(3, 0x31, 0, {{0x02, 0x31, {}}, {0x81, 0x34, iso639("eng")}}));
    m.add(kBase, guide());
    m.add(kBase, vct(0x0808, 0, {channel(u"ONE", 1, 3, 0x10)}));
    m.add(kBase, stt(kStart, 18));
    m.add(kEit0, oneEvent(0x10, 5, multipleString({{"eng", {{1, 0, {1}}, {0, 0, bytes("Evening")}}}})));
    m.add(kEtt0, ett(eventEtmId(0x10, 5), 0, atscText("eng", "More")));
    std::string doc = sitest::documentOf(m, {.events = true}, true);
    EXPECT_EQ(doc,
              R"({"packets":7,"crcErrors":0,"complete":true,"mux":{"tsid":2056,"onid":0,"networkId":0,)"
              R"("networkName":"","atsc":true,"services":[{"sid":3,"name":"ONE","provider":"","type":1,)"
              R"("typeName":"tv","lcn":-1,"major":7,"minor":1,"scrambled":false,"pmtPid":48,"pcrPid":49,)"
              R"("eit":false,"streams":[{"pid":49,"type":2,"codec":"mpeg2","kind":"video"},{"pid":52,)"
              R"("type":129,"codec":"ac3","kind":"audio","lang":"eng"}],"apps":[]}],"transports":[],)"
              R"("time":{"utc":1315964782,"tot":false,"offsets":[]},"atscSkippedStrings":1,)"
              R"("events":[{"onid":0,"tsid":2056,"sid":3,"eventId":5,"start":1315964782,"duration":1800,)"
              R"("lang":"eng","title":"Evening","text":"","extText":"More","compressed":true}]},"lcns":[]})");
}

}  // namespace
