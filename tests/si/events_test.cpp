// DVB event information: events and their order, present/following with
// their raw descriptors, texts, genres, ratings and CRIDs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

#include "event_store.h"
#include "json_diff.h"
#include "streams.h"
#include "tables.h"
#include "ts/crc32.h"

namespace {

using namespace tsbuild;
using sitest::kSampleTime;

// 0x0012 is the PID of the EIT, so these tests skip packets and demux and hand whole sections to
// the parser.
bool feed(si::SiState& st, const Bytes& s) { return si::onSection(st, 0x0012, s.data(), s.size()); }

// For sections patched after they were built: the old CRC in the last four bytes is replaced by
// one over the changed content.
Bytes resealed(Bytes s) {
    s.resize(s.size() - 4);
    put32(s, ts::crc32Mpeg2(s.data(), s.size()));
    return s;
}

// One event of service 1 on 0x2000:0x0101 in a schedule section, read alone.
si::SiEvent eventOf(const Bytes& descriptors) {
    // A new state for each call keeps events of earlier calls from being merged in. The key is
    // (onid, tsid, sid, eventId), whereas eit() takes the service first. If nothing was stored, a
    // default event comes back.
    si::SiState st;
    feed(st, eit(0x50, 1, 0x0101, 0x2000, 0, {{7, kSampleTime, 1800, 4, false, descriptors}}));
    return st.events.find({0x2000, 0x0101, 1, 7}).value_or(si::SiEvent{});
}

// Covers the four groups of tables: present/following and schedule, for this transport stream and
// for others. The table id decides on `other`, and the section number of a present/following table
// on `pf`.
TEST(Events, OrderPresentFollowingAndOtherTables) {
    sitest::Mux m;
    Bytes present = cat({shortEvent("deu", "Jetzt", "Nachrichten"), contentDescriptor({0x20})});
    Bytes following = shortEvent("deu", "Danach", "");
    // Sent out of order: the document orders by (onid, tsid, sid, eventId).
    m.add(0x0012, eit(0x60, 9, 0x0005, 0x2001, 0, {{0x30, kSampleTime, 600, 1, false, shortEvent("fra", "Ailleurs", "")}}));
    // Table 0x60 is a schedule of another transport stream, so the event gets `other` but neither
    // pf nor descriptors. Its network id 0x2001 puts it last although it is sent first.
    m.add(0x0012, eit(0x4E, 2, 0x0101, 0x2000, 0, {{0x11, kSampleTime + 1800, 3600, 1, false, following}},
                      {.sectionNumber = 1, .lastSectionNumber = 1}));
    // The present event arrives after the following one and still gets pf 0, since the section
    // number counts and not the arrival.
    m.add(0x0012, eit(0x4E, 2, 0x0101, 0x2000, 0, {{0x10, kSampleTime, 1800, 4, false, present}},
                      {.sectionNumber = 0, .lastSectionNumber = 1}));
    // Event 0x21 stands before 0x20 in the section; the document turns them round.
    m.add(0x0012, eit(0x50, 1, 0x0101, 0x2000, 0,
                      {{0x21, kSampleTime + 5400, 5400, 1, false, shortEvent("deu", "Zwei", "")},
                       {0x20, kSampleTime, 5400, 4, false, shortEvent("deu", "Eins", "")}}));
    m.add(0x0012, eit(0x4F, 3, 0x0102, 0x2000, 0, {{0x40, kSampleTime, 60, 4, false, {}}}));
    // The raw descriptors are written for present/following events alone, and even when empty, as
    // event 64 shows. For event 16 they end in 54022000: tag 0x54, length 2, the genre byte 0x20
    // that appears as 32 under genres, and one more byte.
    EXPECT_SAME_JSON(sitest::member(sitest::documentOf(m, {.events = true}, true), "events"),
              R"([{"onid":8192,"tsid":257,"sid":1,"eventId":32,"start":1700000000,"duration":5400,"lang":"deu",)"
              R"("title":"Eins","text":""},)"
              R"({"onid":8192,"tsid":257,"sid":1,"eventId":33,"start":1700005400,"duration":5400,"lang":"deu",)"
              R"("title":"Zwei","text":""},)"
              R"({"onid":8192,"tsid":257,"sid":2,"eventId":16,"start":1700000000,"duration":1800,"lang":"deu",)"
              R"("title":"Jetzt","text":"Nachrichten","genres":[32],"pf":0,)"
              R"("descriptors":"4d15646575054a65747a740b4e6163687269636874656e54022000"},)"
              R"({"onid":8192,"tsid":257,"sid":2,"eventId":17,"start":1700001800,"duration":3600,"lang":"deu",)"
              R"("title":"Danach","text":"","pf":1,"descriptors":"4d0b6465750644616e61636800"},)"
              R"({"onid":8192,"tsid":258,"sid":3,"other":true,"eventId":64,"start":1700000000,"duration":60,)"
              R"("lang":"","title":"","text":"","pf":0,"descriptors":""},)"
              R"({"onid":8193,"tsid":5,"sid":9,"other":true,"eventId":48,"start":1700000000,"duration":600,)"
              R"("lang":"fra","title":"Ailleurs","text":""}])");
}

// Both tables describe the same event. Whatever comes last sets title and duration, but pf and the
// raw descriptors belong to present/following, and a schedule section must not wipe them out.
TEST(Events, ScheduleKeepsWhatPresentFollowingSaid) {
    si::SiState st;
    Bytes pfDescriptors = shortEvent("eng", "Now", "");
    feed(st, eit(0x4E, 1, 0x0101, 0x2000, 0, {{5, kSampleTime, 60, 4, false, pfDescriptors}}));
    feed(st, eit(0x50, 1, 0x0101, 0x2000, 0, {{5, kSampleTime, 120, 4, false, shortEvent("eng", "Later", "")}}));
    const si::SiEvent& e = st.events.at({0x2000, 0x0101, 1, 5});
    // The schedule said nothing about these two, so they are still those of the 0x4E section,
    // "Now" included.
    EXPECT_EQ(e.pf, 0);
    EXPECT_EQ(e.rawDescriptors, pfDescriptors);
    EXPECT_EQ(e.title, "Later");
    EXPECT_EQ(e.duration, 120u);
    // The following section replaces it, and so does a later section number.
    feed(st, eit(0x4E, 1, 0x0101, 0x2000, 0, {{5, kSampleTime, 60, 4, false, {}}},
                 {.sectionNumber = 1, .lastSectionNumber = 1}));
    // A present/following section does replace them, even with an empty descriptor loop.
    EXPECT_EQ(st.events.at({0x2000, 0x0101, 1, 5}).pf, 1);
    EXPECT_TRUE(st.events.at({0x2000, 0x0101, 1, 5}).rawDescriptors.empty());
    // Section number 2 is neither present (0) nor following (1), so it has no pf value of its own
    // to store.
    feed(st, eit(0x4E, 1, 0x0101, 0x2000, 1, {{5, kSampleTime, 60, 4, false, {}}},
                 {.sectionNumber = 2, .lastSectionNumber = 2}));
    EXPECT_EQ(st.events.at({0x2000, 0x0101, 1, 5}).pf, 1);  // carried over from the stored one
}

// The parts of an extended text are joined in order without a separator; the blank between them is
// part of the first one. The item pair "Director" and "Someone" is read past and does not show up
// in extText.
TEST(Events, Texts) {
    si::SiEvent e = eventOf(cat({shortEvent("eng", "Film", "Short"),
                                 extendedEvent(0, 1, "eng", {{"Director", "Someone"}}, "The first part, "),
                                 extendedEvent(1, 1, "eng", {}, "then the second.")}));
    EXPECT_EQ(e.lang, "eng");
    EXPECT_EQ(e.title, "Film");
    EXPECT_EQ(e.text, "Short");
    EXPECT_EQ(e.extText, "The first part, then the second.");
    EXPECT_FALSE(e.compressed);

    // A leading 0x1F marks compressed text. Such a title is left empty and flagged, and the plain
    // text next to it is still read.
    si::SiEvent compressed = eventOf(shortEvent("eng", "\x1F\x01\x02", "Plain"));
    EXPECT_EQ(compressed.title, "");
    EXPECT_EQ(compressed.text, "Plain");
    EXPECT_TRUE(compressed.compressed);

    // A name that does not fit leaves title and text alone; an extended text
    // whose items overrun adds nothing.
    si::SiEvent cut = eventOf(cat({descriptor(0x4D, {'e', 'n', 'g', 9, 'a'}), descriptor(0x4E, {0, 'e', 'n', 'g', 9, 1})}));
    // The language stands before the bad length and is kept. In both descriptors a length of 9 is
    // followed by a single byte.
    EXPECT_EQ(cut.lang, "eng");
    EXPECT_EQ(cut.title, "");
    EXPECT_EQ(cut.extText, "");
}

TEST(Events, GenresAndRatings) {
    // Genres of several content descriptors are collected in the order sent, not replaced by the
    // last one.
    EXPECT_EQ(eventOf(cat({contentDescriptor({0x10, 0x23}), contentDescriptor({0xF1})})).genres,
              (std::vector<uint8_t>{0x10, 0x23, 0xF1}));
    // Values from 0x01 to 0x0F mean an age of the value plus 3, so 0x0D is 16 and 0x09 is 12. A
    // GBR entry with an age wins even over a higher one, as 12 over 16 shows; 0x00 and values from
    // 0x10 on give no age, and 0 stands for no rating.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, uint8_t>> entries;
        uint8_t rating;
    } cases[] = {
        {"GBR wins", {{"FRA", 0x0D}, {"GBR", 0x09}}, 12},
        {"the highest age otherwise", {{"FRA", 0x0D}, {"DEU", 0x05}}, 16},
        {"GBR without an age does not count", {{"GBR", 0x00}, {"FRA", 0x03}}, 6},
        {"operator ratings are not ages", {{"FRA", 0x10}, {"DEU", 0xFF}}, 0},
        {"none", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(eventOf(parentalRatings(c.entries)).rating, c.rating) << c.name;
}

TEST(Events, Crids) {
    // Types 0x01 and 0x31 fill the episode, 0x02 and 0x32 the series. Kinds are independent, so a
    // skipped entry of one leaves the other intact. The byte 0xFF has to come through unchanged,
    // without conversion to valid text.
    struct Case {
        const char* name;
        std::vector<Crid> crids;
        const char* episode;
        const char* series;
    } cases[] = {
        {"both kinds", {{0x31, "/ep1"}, {0x32, "/series"}}, "/ep1", "/series"},
        {"later entries replace earlier ones", {{0x01, "/a"}, {0x01, "/b"}, {0x02, "/s"}}, "/b", "/s"},
        {"a reference into a CRID table is skipped", {{0x01, "", 0x0102}, {0x02, "/s"}}, "", "/s"},
        {"other types are ignored", {{0x03, "/r"}}, "", ""},
        {"bytes as carried", {{0x31, "\xFF/x"}}, "\xFF/x", ""},
    };
    for (const Case& c : cases) {
        si::SiEvent e = eventOf(contentIdentifier(c.crids));
        EXPECT_EQ(e.episodeCrid, c.episode) << c.name;
        EXPECT_EQ(e.seriesCrid, c.series) << c.name;
    }
}

TEST(Events, TimesAndBrokenSections) {
    Bytes undefinedStart = eit(0x50, 1, 0x0101, 0x2000, 0, {{1, kSampleTime, 5400, 4, false, {}}});
    // 14 bytes of section header and 2 of event id come before the start time. Setting its date to
    // 0xFFFF makes the start undefined, which is stored as 0, while the duration behind it is
    // still read.
    undefinedStart[16] = undefinedStart[17] = 0xFF;  // start_time MJD
    si::SiState st;
    feed(st, resealed(undefinedStart));
    EXPECT_EQ(st.events.at({0x2000, 0x0101, 1, 1}).start, 0);
    EXPECT_EQ(st.events.at({0x2000, 0x0101, 1, 1}).duration, 5400u);

    // No event at all, and a second event whose descriptors pass the end.
    EXPECT_FALSE(feed(st, eit(0x50, 2, 0x0101, 0x2000, 0, {})));
    Bytes second = eit(0x50, 3, 0x0101, 0x2000, 0, {{1, kSampleTime, 60, 4, false, {}}, {2, kSampleTime, 60, 4, false, {}}});
    // 14 header bytes, 12 for the first event without descriptors, and 11 into the second lead to
    // the low byte of its loop length. It now asks for 5 bytes where no descriptor follows, more
    // than even the four CRC bytes could fill.
    second[14 + 12 + 11] = 0x05;  // the second event's descriptors_loop_length
    feed(st, resealed(second));
    // Reading goes event by event, so what came before the damage is kept.
    EXPECT_EQ(st.events.count({0x2000, 0x0101, 3, 1}), 1u);
    EXPECT_EQ(st.events.count({0x2000, 0x0101, 3, 2}), 0u);
    // One event from service 1 and one from service 3; the empty section of service 2 left no
    // trace.
    EXPECT_EQ(st.events.size(), 2u);
}

TEST(Events, TruncationIsCountedOncePerSection) {
    // The schedule is sent again and again: its broken descriptor loop
    // counts once per version, not once per repetition.
    Bytes broken = cat({shortEvent("eng", "A", ""), Bytes{0x54, 0x09, 0x10}});
    si::SiState st;
    // The same section three times, as a broadcaster would repeat it.
    for (int i = 0; i < 3; ++i) feed(st, eit(0x50, 1, 0x0101, 0x2000, 0, {{1, kSampleTime, 60, 4, false, broken}}));
    EXPECT_EQ(st.truncatedDescriptors, 1u);
    // The intact descriptor before the broken one is still used.
    EXPECT_EQ(st.events.at({0x2000, 0x0101, 1, 1}).title, "A");
    // A new version is a new section, so its damage counts again.
    feed(st, eit(0x50, 1, 0x0101, 0x2000, 1, {{1, kSampleTime, 60, 4, false, broken}}));
    EXPECT_EQ(st.truncatedDescriptors, 2u);
    // Another table id makes it another section too, although version and service are the same.
    feed(st, eit(0x51, 1, 0x0101, 0x2000, 1, {{2, kSampleTime, 60, 4, false, broken}}));
    EXPECT_EQ(st.truncatedDescriptors, 3u);
    // The flag must read true again after the repeats, whose damage was not counted.
    EXPECT_TRUE(st.countTruncation);
}

// The compact store gives back every member as it was put, whatever its
// size (lengths of one, two and three bytes), and replaces in place.
TEST(Events, StoreGivesBackWhatItWasGiven) {
    // Builds an event with its key set and the other members at their defaults. The tuple has the
    // order of the store's key.
    auto event = [](uint16_t onid, uint16_t tsid, uint16_t sid, uint16_t id) {
        si::SiEvent e;
        std::tie(e.onid, e.tsid, e.serviceId, e.eventId) = std::tie(onid, tsid, sid, id);
        return e;
    };
    si::SiEvent full = event(1, 2, 3, 4);
    full.other = true;
    // A negative start and the largest duration check that sign and full width survive.
    full.start = -5;
    full.duration = 0xFFFFFFFF;
    full.lang = "eng";
    // 127 is the longest size that fits in a length of one byte at seven bits each, and 128 the
    // first to need two. The 20000 below and the 16384 of the raw descriptors need three, the
    // latter being the first size that does.
    full.title = std::string(127, 't');
    full.text = std::string(128, 'x');
    full.extText = std::string(20000, 'e');
    // The zero in the middle would cut the list short if it were taken for an end mark.
    full.genres = {0x10, 0x00, 0xFF};
    full.seriesCrid = "/s";
    full.episodeCrid = std::string(300, 'p');
    full.rating = 18;
    full.compressed = true;
    full.pf = 1;
    full.rawDescriptors = Bytes(16384, 0xAB);
    si::SiEvent bare = event(1, 2, 3, 5);
    // Largest possible key, and nothing set but the last members, so a run of absent ones has to
    // be skipped correctly. Here pf 0 is a real value, distinct from the -1 for none.
    si::SiEvent onlyLast = event(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    onlyLast.pf = 0;
    onlyLast.rawDescriptors = {0x00};
    // Compares member by member. A member added to the event has to be added to both lists, or its
    // loss in the store would go unnoticed.
    auto same = [](const si::SiEvent& a, const si::SiEvent& b) {
        return std::tie(a.onid, a.tsid, a.serviceId, a.eventId, a.other, a.start, a.duration, a.lang, a.title, a.text,
                        a.extText, a.genres, a.seriesCrid, a.episodeCrid, a.rating, a.compressed, a.pf,
                        a.rawDescriptors) ==
               std::tie(b.onid, b.tsid, b.serviceId, b.eventId, b.other, b.start, b.duration, b.lang, b.title, b.text,
                        b.extText, b.genres, b.seriesCrid, b.episodeCrid, b.rating, b.compressed, b.pf,
                        b.rawDescriptors);
    };
    si::EventStore store;
    for (const si::SiEvent* e : {&full, &bare, &onlyLast}) store.put(*e);
    ASSERT_EQ(store.size(), 3u);
    std::vector<si::SiEvent> inOrder;
    // The walk goes in key order; the copies are kept for comparison once it is over.
    store.forEach([&](const si::SiEvent& e) { inOrder.push_back(e); });
    ASSERT_EQ(inOrder.size(), 3u);
    EXPECT_TRUE(same(inOrder[0], full));
    EXPECT_TRUE(same(inOrder[1], bare));
    EXPECT_TRUE(same(inOrder[2], onlyLast));
    EXPECT_EQ(store.presentFollowing({1, 2, 3, 4}), 1);
    // -1 covers two situations: an event stored without a pf, and, in the next line, a key that is
    // not in the store.
    EXPECT_EQ(store.presentFollowing({1, 2, 3, 5}), -1);
    EXPECT_EQ(store.presentFollowing({9, 9, 9, 9}), -1);

    // Put again: the same content, then other content of another length.
    store.put(full);
    EXPECT_TRUE(same(store.at({1, 2, 3, 4}), full));
    // Shorter title, emptied descriptors and pf taken back: nothing of the longer entry may shine
    // through after the replacement.
    si::SiEvent changed = full;
    changed.title = "Short";
    changed.rawDescriptors.clear();
    changed.pf = -1;
    store.put(changed);
    EXPECT_TRUE(same(store.at({1, 2, 3, 4}), changed));
    EXPECT_EQ(store.size(), 3u);
    // erase returns the number of entries removed. Afterwards find gives an empty result for the
    // key, while at throws.
    EXPECT_EQ(store.erase({1, 2, 3, 5}), 1u);
    EXPECT_FALSE(store.find({1, 2, 3, 5}));
    EXPECT_THROW(store.at({1, 2, 3, 5}), std::out_of_range);
}

}  // namespace
