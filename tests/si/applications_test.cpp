// Application signalling: the applications of an AIT, their transports and
// URLs, completeness, the presence rule of `apps` and the interactive kinds.
#include <gtest/gtest.h>

#include "json_diff.h"
#include "streams.h"
#include "tables.h"
#include "ts/crc32.h"

namespace {

using namespace tsbuild;

// The documents below show this PID in decimal, as 261.
constexpr uint16_t kAitPid = 0x0105;

// Passes on the result of onSection, which the tests read as "something new was stored": false for
// a repeated section and for a PID that carries no known table.
bool feed(si::SiState& st, uint16_t pid, const Bytes& s) { return si::onSection(st, pid, s.data(), s.size()); }

// A service whose PMT carries an AIT on kAitPid.
si::SiState withAitComponent() {
    // The order matters. The PAT names 0x0100 as the PMT PID of service 1, and that PMT in turn
    // makes kAitPid an AIT PID, so an AIT fed afterwards is accepted. Service 2 is announced but
    // gets no PMT here.
    si::SiState st;
    feed(st, 0x0000, pat(1, 0, {{1, 0x100}, {2, 0x200}}));
    feed(st, 0x0100, pmt(1, 0x101, 0, {{0x1B, 0x101, {}}, {0x05, kAitPid, applicationSignalling()}}));
    return st;
}

// Runs one application through a fresh state, with the common descriptors in the outer loop of the
// AIT and its own in the inner one. If there is no list, or not exactly one entry, a default
// application comes back; the callers then fail on the URL, since none of their cases expects an
// empty one.
si::SiApplication onlyApplication(const Bytes& common, const Bytes& own) {
    si::SiState st = withAitComponent();
    feed(st, kAitPid, ait(0x0010, 0, common, {{0x15, 1, 1, own}}));
    auto apps = si::applicationsOf(st, st.services.at(1));
    if (!apps || apps->size() != 1) return {};
    return apps->front();
}

TEST(Applications, TransportsAndUrls) {
    Bytes common = broadbandTransport("http://tv.example/");
    Bytes location = simpleApplicationLocation("app.html");
    // Two cases spoil the base. In one the descriptor ends after the protocol and label bytes, in
    // the other a base length of 9 is followed by a single byte. Both stay broadband and keep the
    // bare location. A transport with protocol 0x0002 counts as absent, so the common one applies.
    struct Case {
        const char* name;
        Bytes common;
        Bytes own;
        const char* transport;
        const char* url;
    } cases[] = {
        {"common broadband base and a location", common, location, "broadband", "http://tv.example/app.html"},
        {"own broadcast transport stays", common, cat({broadcastTransport(7), location}), "broadcast", "app.html"},
        {"own broadband base wins", common, cat({broadbandTransport("http://own/"), location}), "broadband",
         "http://own/app.html"},
        {"the first transport of the application counts", {},
         cat({broadcastTransport(7), broadbandTransport("http://own/"), location}), "broadcast", "app.html"},
        {"the first common transport counts", cat({broadcastTransport(1), common}), location, "broadcast", "app.html"},
        {"broadband without a base", descriptor(0x02, {0x00, 0x03, 0x01}), location, "broadband", "app.html"},
        {"a base that does not fit", descriptor(0x02, {0x00, 0x03, 0x01, 0x09, 'h'}), location, "broadband", "app.html"},
        {"other protocols are ignored", common, cat({descriptor(0x02, {0x00, 0x02, 0x01}), location}), "broadband",
         "http://tv.example/app.html"},
        {"no transport at all", {}, location, "", "app.html"},
    };
    for (const Case& c : cases) {
        si::SiApplication a = onlyApplication(c.common, c.own);
        EXPECT_EQ(a.transport, c.transport) << c.name;
        EXPECT_EQ(a.url, c.url) << c.name;
    }
}

// Follows two applications of one AIT from packets to JSON. The first has a full set of
// descriptors; the second has none of its own and so shows what is inherited and which members are
// left out.
TEST(Applications, DocumentObjects) {
    sitest::Mux m;
    m.add(0x0000, pat(1, 0, {{1, 0x100}}));
    m.add(0x0100, pmt(1, 0x101, 0, {{0x05, kAitPid, applicationSignalling()}}));
    m.add(0x0011, sdt(1, 0x2000, 0, {{.sid = 1, .descriptors = serviceDescriptor(0x01, "P", "S")}}));
    m.add(kAitPid, ait(0x0010, 0, broadbandTransport("http://tv/"),
                       {{0x00000015, 0x2001, 1,
                         cat({applicationName("eng", "Red Button"), applicationName("deu", "Rote Taste"),
                              simpleApplicationLocation("index.html"), applicationUsage(0x01),
                              applicationIcons("/icons/", 0x0003)})},
                        {0x00000016, 0x0001, 2, {}}},
                       {}, true));
    // Numbers appear in decimal: organisation 0x15 is 21, application 0x2001 is 8193, type 0x0010
    // is 16. Without a location the second URL is the common base alone. Its empty name is still
    // written, whereas usage, icon and iconFlags disappear.
    EXPECT_SAME_JSON(sitest::member(sitest::documentOf(m), "apps"),
              R"([{"orgId":21,"appId":8193,"appType":16,"control":1,"name":"Red Button","transport":"broadband",)"
              R"("url":"http://tv/index.html","usage":1,"icon":"/icons/","iconFlags":3},)"
              R"({"orgId":22,"appId":1,"appType":16,"control":2,"name":"","transport":"broadband",)"
              R"("url":"http://tv/"}])");
    EXPECT_SAME_JSON(sitest::member(sitest::documentOf(m), "interactive"), R"(["hbbtv"])");
}

// Adds sections to one multiplex step by step and reads the services after each step. A missing
// apps member means the list is not known yet, an empty one means the service has no application
// signalling.
TEST(Applications, CompletenessAndThePresenceOfApps) {
    sitest::Mux m;
    m.add(0x0000, pat(1, 0, {{1, 0x100}, {2, 0x200}}));
    m.add(0x0100, pmt(1, 0x101, 0, {{0x05, kAitPid, applicationSignalling()}}));
    m.add(0x0200, pmt(2, 0x201, 0, {{0x02, 0x201, {}}}));
    m.add(0x0011, sdt(1, 0x2000, 0, {{.sid = 1, .descriptors = {}}, {.sid = 2, .descriptors = {}}}));
    // Scans the whole multiplex again with a new scanner, so a step depends on the sections added
    // so far and not on state left by the step before.
    auto services = [](const sitest::Mux& mux) {
        si::Scanner scanner(false);
        scanner.feed(mux.bytes().data(), mux.bytes().size());
        std::string doc = si::buildDocument(scanner, {});
        return std::make_pair(scanner.isAitComplete(), sitest::member(doc, "services"));
    };
    auto [noTable, noTableDoc] = services(m);
    EXPECT_FALSE(noTable);  // the AIT PID has no table yet
    // The streams array is followed directly by the closing brace of the service, which proves
    // that no member comes after it.
    EXPECT_NE(noTableDoc.find(R"("streams":[{"pid":261,"type":5,"codec":"ait","kind":"ait"}]},)"), std::string::npos)
        << noTableDoc;  // no apps member at all
    // Service 2 has a video stream and no AIT component, so its empty list is final at once and
    // does not wait for kAitPid.
    EXPECT_NE(noTableDoc.find(R"("kind":"video"}],"apps":[]})"), std::string::npos) << noTableDoc;

    // Section 0 with last_section_number 1 is half a table: two sections are needed.
    m.add(kAitPid, ait(0x0010, 0, {}, {{1, 1, 1, {}}}, {.sectionNumber = 0, .lastSectionNumber = 1}));
    auto [half, halfDoc] = services(m);
    EXPECT_FALSE(half);
    EXPECT_EQ(halfDoc, noTableDoc);  // still no list, and no kinds from an incomplete table

    m.add(kAitPid, ait(0x0010, 0, {}, {{1, 2, 1, {}}}, {.sectionNumber = 1, .lastSectionNumber = 1}));
    auto [whole, wholeDoc] = services(m);
    EXPECT_TRUE(whole);
    // With both sections held, their applications are joined in section order. Neither has a
    // transport or a location, so those two members are missing.
    EXPECT_NE(wholeDoc.find(R"("apps":[{"orgId":1,"appId":1,"appType":16,"control":1,"name":""},)"
                            R"({"orgId":1,"appId":2,"appType":16,"control":1,"name":""}],"interactive":["hbbtv"]})"),
              std::string::npos)
        << wholeDoc;

    // A second sub-table on the same PID holds the list back until it is whole too.
    m.add(kAitPid, ait(0x0001, 0, {}, {{1, 3, 1, {}}}, {.sectionNumber = 0, .lastSectionNumber = 1}));
    auto [second, secondDoc] = services(m);
    EXPECT_FALSE(second);
    // The opening brace in the pattern matters, because service 2 still has its empty apps list.
    EXPECT_EQ(secondDoc.find("\"apps\":[{"), std::string::npos);
    // The kinds come from the sub-tables that are whole. Type 0x0010 stays listed while the
    // unfinished type 0x0001 adds nothing.
    EXPECT_NE(secondDoc.find(R"("interactive":["hbbtv"])"), std::string::npos);
}

// A sub-table is recognised by its application type. Within it, a section with a known version and
// number is a repeat even if its content differs, and a new version discards the old sections.
TEST(Applications, SectionsAndVersions) {
    si::SiState st = withAitComponent();
    Bytes first = ait(0x0010, 0, {}, {{1, 1, 1, {}}});
    EXPECT_TRUE(feed(st, kAitPid, first));
    EXPECT_FALSE(feed(st, kAitPid, first));  // the same section again
    EXPECT_FALSE(feed(st, 0x0106, first));    // not an AIT PID
    // The test flag does not make another sub-table.
    EXPECT_FALSE(feed(st, kAitPid, ait(0x0010, 0, {}, {{1, 9, 1, {}}}, {}, true)));
    // The section with the test flag carried application 9 under the same type, version and
    // number, so it was taken for a repeat and left no second table.
    EXPECT_EQ(st.aitTables.size(), 1u);
    EXPECT_TRUE(feed(st, kAitPid, ait(0x0010, 1, {}, {{1, 2, 1, {}}, {1, 3, 1, {}}})));
    auto apps = si::applicationsOf(st, st.services.at(1));
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 2u);
    EXPECT_EQ((*apps)[0].applicationId, 2);  // the new version replaced the old one

    // Completeness counts the sections held, whatever their numbers: a lone
    // section numbered past its last_section_number still makes the table
    // whole, and its applications count.
    si::SiState lone = withAitComponent();
    // One section is held and last_section_number 0 asks for one, so the count matches although
    // the section calls itself number 1.
    EXPECT_TRUE(feed(lone, kAitPid, ait(0x0010, 0, {}, {{1, 9, 2, {}}}, {.sectionNumber = 1, .lastSectionNumber = 0})));
    EXPECT_TRUE(si::isAitComplete(lone));
    auto loneApps = si::applicationsOf(lone, lone.services.at(1));
    ASSERT_TRUE(loneApps);
    ASSERT_EQ(loneApps->size(), 1u);
    EXPECT_EQ((*loneApps)[0].applicationId, 9);
    // A last_section_number that shrinks within a version keeps what is held,
    // so the table waits for its next version.
    si::SiState shrink = withAitComponent();
    // Section 1 of two arrives first, then a section 0 that claims to be the last one, both in
    // version 0.
    feed(shrink, kAitPid, ait(0x0010, 0, {}, {}, {.sectionNumber = 1, .lastSectionNumber = 1}));
    feed(shrink, kAitPid, ait(0x0010, 0, {}, {}, {.sectionNumber = 0, .lastSectionNumber = 0}));
    EXPECT_FALSE(si::isAitComplete(shrink));
    // Version 1 starts afresh with a single section and needs no more than that.
    feed(shrink, kAitPid, ait(0x0010, 1, {}, {}));
    EXPECT_TRUE(si::isAitComplete(shrink));
}

// Kinds are a set, so two types may fold into one name: 0x0001 and 0x0002 both give "mhp". The
// component's descriptor matters too, since type 0x0001 gives "ginga" instead when the PMT carries
// the ginga descriptor.
TEST(Applications, InteractiveKinds) {
    Bytes ginga = descriptor(0xFD, {0x00, 0xA3});
    struct Case {
        const char* name;
        Bytes componentDescriptors;
        std::vector<uint16_t> types;
        std::set<std::string> kinds;
    } cases[] = {
        {"HbbTV", applicationSignalling(), {0x0010}, {"hbbtv"}},
        {"DVB-J and DVB-HTML", applicationSignalling(), {0x0001, 0x0002}, {"mhp"}},
        {"Java on a ginga component", ginga, {0x0001}, {"ginga"}},
        {"Ginga types anywhere", applicationSignalling(), {0x0009, 0x000A}, {"ginga"}},
        {"anything else", applicationSignalling(), {0x0007, 0x0010}, {"hbbtv", "other"}},
        {"no application", applicationSignalling(), {}, {}},
    };
    for (const Case& c : cases) {
        si::SiState st;
        feed(st, 0x0000, pat(1, 0, {{1, 0x100}}));
        // The second component has no AIT and brings "mheg5" into the result by its descriptor
        // alone, which is why that kind is expected even with no application.
        feed(st, 0x0100, pmt(1, 0x101, 0, {{0x05, kAitPid, c.componentDescriptors}, {0x05, 0x106, descriptor(0x66, {0x01, 0x06})}}));
        // Different types make separate sub-tables, so they can share PID, version and section
        // number without replacing one another.
        for (uint16_t type : c.types) feed(st, kAitPid, ait(type, 0, {}, {{1, 1, 1, {}}}));
        std::set<std::string> kinds = c.kinds;
        kinds.insert("mheg5");
        EXPECT_EQ(si::interactiveKinds(st, st.services.at(1)), kinds) << c.name;
    }
}

TEST(Applications, TruncatedLoopsAreCounted) {
    // Cuts off the four CRC bytes and appends a CRC over the patched content, so that the damaged
    // length is the one thing wrong with the section.
    auto resealed = [](Bytes s) {
        s.resize(s.size() - 4);
        put32(s, ts::crc32Mpeg2(s.data(), s.size()));
        return s;
    };
    // The second application is there to show that reading stops at the broken first one: neither
    // of them is listed.
    Bytes overrunningApp = ait(0x0010, 0, {}, {{1, 1, 1, applicationName("eng", "A")}, {1, 2, 1, {}}});
    // The index adds up 8 header bytes, 2 for the common loop length, 2 for the application loop
    // length, and 8 into the first application, where the low byte of its descriptor length sits.
    // 32 more bytes reach beyond the 9 of the second application.
    overrunningApp[8 + 2 + 2 + 8] += 0x20;  // the first application's descriptors pass the loop
    // The descriptor claims 9 bytes and has 3, but the lengths around it are right. The
    // application therefore survives without a name, and no resealing is needed.
    Bytes overrunningDescriptor = ait(0x0010, 0, {}, {{1, 1, 1, Bytes{0x01, 0x09, 'e', 'n', 'g'}}});
    Bytes overrunningCommon = ait(0x0010, 0, Bytes{0x02, 0x05, 0x00}, {{1, 1, 1, {}}});
    // Byte 9 is the low byte of the common loop length, which goes from 3 to 35 and passes the end
    // of the section. The short descriptor inside that loop is not counted on top.
    overrunningCommon[9] += 0x20;
    struct Case {
        const char* name;
        Bytes section;
        size_t apps;
    } cases[] = {
        {"application past the loop", resealed(overrunningApp), 0},
        {"descriptor past its application", overrunningDescriptor, 1},
        {"common loop past the section", resealed(overrunningCommon), 0},
    };
    for (const Case& c : cases) {
        si::SiState st = withAitComponent();
        // A damaged section is still stored as new; the damage shows in the counter and in the
        // number of applications.
        EXPECT_TRUE(feed(st, kAitPid, c.section)) << c.name;
        EXPECT_EQ(st.truncatedDescriptors, 1u) << c.name;
        // The result can be dereferenced because the one section completes the table, so even a
        // table without readable applications has a list.
        EXPECT_EQ(si::applicationsOf(st, st.services.at(1))->size(), c.apps) << c.name;
    }
}

}  // namespace
