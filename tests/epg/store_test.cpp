/*
 * Checks the guide store from outside: events go in through a guide file or a merge and come out
 * through the channel map, the range query, the counts and the saved bytes. Helpers build event
 * JSON at clock times after one fixed midnight and turn events back into short text, so a case is
 * a row of input and expected text. Opening loads events without merging or pruning; a merge
 * applies the overlap rules, prunes by the time passed to it and then saves where it can. The
 * guide files live in temporary directories made by the tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "epg/guide_format.h"
#include "epg/store.h"
#include "json/value.h"
#include "temp_dir.h"

namespace {

using kvtest::TempDir;

// Lies far above 0, which matters because a merge ignores events whose start is 0 or less.
constexpr int64_t kMidnight = 1699920000;  // a UTC midnight

int64_t at(int h, int m = 0) { return kMidnight + h * 3600 + m * 60; }

// Undoes at() but drops the seconds, so at(14) + 1 still prints as 14:00. Times before kMidnight
// do not give a usable clock time.
std::string clock(int64_t t) {
    int64_t s = t - kMidnight;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
    return buf;
}

// One event object of the guide shape; src empty means the member is left out.
std::string ev(int64_t start, int64_t stop, const std::string& title, const std::string& src = "") {
    // The title goes in unescaped, so it must not hold quotes or backslashes; tests that need
    // those write their JSON by hand.
    std::string s = "{\"start\":" + std::to_string(start) + ",\"stop\":" + std::to_string(stop) +
                    ",\"title\":\"" + title + "\"";
    if (!src.empty()) s += ",\"src\":\"" + src + "\"";
    return s + "}";
}

// How the store writes a broadcast event with nothing but times and title.
std::string written(int64_t start, int64_t stop, const std::string& title) {
    // desc and lang are written even at their defaults, whereas genre, series, episode, rating and
    // src are left out at theirs. The length counts too, since GuideFileLimit takes its limit from
    // this text.
    return "{\"start\":" + std::to_string(start) + ",\"stop\":" + std::to_string(stop) + ",\"title\":\"" + title +
           "\",\"desc\":\"\",\"lang\":\"eng\"}";
}

// "10:00-11:00 A eit, ..." for a channel's events.
std::string summary(const std::vector<epg::Event>& events) {
    std::string s;
    for (const epg::Event& e : events) {
        if (!s.empty()) s += ", ";
        s += clock(e.start) + "-" + clock(e.stop) + " " + e.title + " " + e.src;
    }
    return s;
}

// Captures t by value, so the clock stays valid after this call returns. Pruning in these tests
// follows the time given to merge(), not this clock.
epg::Store::Clock fixedClock(int64_t t) {
    return [t] { return t; };
}

// A store opened on a guide file in its own directory.
struct OpenStore {
    // With an empty guide no file is written; open() then finds nothing, and the store starts
    // without channels but with its path set, ready to save.
    explicit OpenStore(const std::string& guide = "") : store(fixedClock(at(0))) {
        if (!guide.empty()) kvtest::writeFile(path(), guide);
        store.open(path());
    }
    std::string path() const { return dir.file("guide.json"); }

    // Members are destroyed in reverse order, so with dir declared first the store is gone before
    // the directory it saves to.
    TempDir dir;
    epg::Store store;
};

// A broadcast (eit) event replaces whatever it overlaps, while an sd event is accepted only where
// it overlaps no broadcast event. Two events overlap when each starts before the other stops, so
// 10:00-11:00 and 11:00-12:00 both stay. Incoming events can replace each other as well: First and
// Second at 10:00 plus Early at 09:00 count as 2 added.
TEST(EpgStore, MergeRules) {
    struct Case {
        const char* what;
        std::string existing;  // events of channel "c" in the guide file
        std::string incoming;  // events of channel "c" merged
        const char* source;
        // Counts the incoming events that got in, not the net change: the long broadcast event
        // removes three others and still gives 1.
        int added;
        std::string after;
    } cases[] = {
        {"broadcast replaces what it overlaps, touching ends stay",
         ev(at(10, 30), at(11, 30), "S", "sd") + "," + ev(at(11), at(12), "E"), ev(at(10), at(11), "N"), "eit", 1,
         "10:00-11:00 N eit, 11:00-12:00 E eit"},
        {"broadcast replaces broadcast", ev(at(10), at(11), "Old"), ev(at(10, 30), at(11), "New"), "eit", 1,
         "10:30-11:00 New eit"},
        {"sd yields to broadcast", ev(at(10, 30), at(11, 30), "E"), ev(at(10), at(11), "S"), "sd", 0,
         "10:30-11:30 E eit"},
        {"sd replaces sd", ev(at(10, 30), at(11, 30), "Old", "sd"), ev(at(10), at(11), "New"), "sd", 1,
         "10:00-11:00 New sd"},
        {"sd next to broadcast, touching", ev(at(11), at(12), "E"), ev(at(10), at(11), "S"), "sd", 1,
         "10:00-11:00 S sd, 11:00-12:00 E eit"},
        {"sd keeps an sd event it does not overlap",
         ev(at(8), at(9), "Keep", "sd") + "," + ev(at(10), at(11), "Drop", "sd"), ev(at(10, 15), at(10, 45), "New"),
         "sd", 1, "08:00-09:00 Keep sd, 10:15-10:45 New sd"},
        {"sd: some accepted, some refused", ev(at(12), at(13), "E"),
         ev(at(11), at(12), "A") + "," + ev(at(12), at(13), "B") + "," + ev(at(13), at(14), "C"), "sd", 2,
         "11:00-12:00 A sd, 12:00-13:00 E eit, 13:00-14:00 C sd"},
        {"equal starts: the later one delivered wins", "",
         ev(at(10), at(11), "First") + "," + ev(at(9), at(10), "Early") + "," + ev(at(10), at(10, 30), "Second"),
         "eit", 2, "09:00-10:00 Early eit, 10:00-10:30 Second eit"},
        {"start 0, negative start and empty title are ignored", "",
         ev(0, at(1), "Zero") + "," + ev(-5, at(1), "Negative") + "," + ev(at(2), at(3), "") + "," +
             ev(at(4), at(5), "Kept"),
         "eit", 1, "04:00-05:00 Kept eit"},
        {"a survivor stays ahead of an accepted event with the same start", ev(at(10), at(10), "Zero"),
         ev(at(10), at(11), "N"), "eit", 1, "10:00-10:00 Zero eit, 10:00-11:00 N eit"},
        {"incoming order does not matter", "",
         ev(at(12), at(13), "C") + "," + ev(at(10), at(11), "A") + "," + ev(at(11), at(12), "B"), "sd", 3,
         "10:00-11:00 A sd, 11:00-12:00 B sd, 12:00-13:00 C sd"},
        {"the source is stamped on, whatever the events say", "", ev(at(10), at(11), "N", "eit"), "sd", 1,
         "10:00-11:00 N sd"},
        {"one long broadcast event clears several",
         ev(at(8), at(9), "A", "sd") + "," + ev(at(9), at(10), "B") + "," + ev(at(10), at(11), "C", "sd") + "," +
             ev(at(11), at(12), "D"),
         ev(at(8, 30), at(11), "Long"), "eit", 1, "08:30-11:00 Long eit, 11:00-12:00 D eit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenStore s("{\"c\":[" + c.existing + "]}");
        json::Value events = json::parse("{\"c\":[" + c.incoming + "]}");
        // With now at midnight the cutoff lies six hours earlier, before any stop in the table, so
        // nothing is pruned and the overlap rules alone decide the result.
        EXPECT_EQ(s.store.merge(events, at(0), c.source), c.added);
        EXPECT_EQ(summary(s.store.channels().at("c")), c.after);
        EXPECT_TRUE(s.store.saved());
    }
}

// The entries of "bad" are a start of 0, an empty title and a bare number, none of which a merge
// takes, and "notAList" is not an array. Neither may leave an empty channel behind in the guide.
TEST(EpgStore, ChannelWhoseEventsAreAllIgnoredIsNotCreated) {
    OpenStore s;
    json::Value events = json::parse("{\"bad\":[" + ev(0, at(1), "Zero") + "," + ev(at(1), at(2), "") +
                                     ",7],\"good\":[" + ev(at(1), at(2), "A") + "],\"notAList\":{}}");
    EXPECT_EQ(s.store.merge(events, at(0), "eit"), 1);
    EXPECT_EQ(s.store.channels().count("bad"), 0u);
    EXPECT_EQ(s.store.channels().count("notAList"), 0u);
    EXPECT_EQ(s.store.status().channels, 1u);
}

// The cutoff is now - 21600, here 14:00:00, and an event goes when its stop is at or before it.
// Stops of 14:00:00 and 13:59:59 are removed and 14:00:01 stays, which summary() shows as 14:00.
TEST(EpgStore, PruningRemovesEventsEndedSixHoursBeforeNowInEveryChannel) {
    const int64_t now = at(20);
    OpenStore s("{\"idle\":[" + ev(at(10), now - 21600, "Gone") + "],\"other\":[" + ev(at(9), now - 21601, "Gone") +
                "," + ev(at(10), now - 21599, "Kept") + "]}");
    // An empty merge still prunes (and saves).
    EXPECT_EQ(s.store.merge(json::parse("{}"), now, "eit"), 0);
    EXPECT_EQ(summary(s.store.channels().at("other")), "10:00-14:00 Kept eit");
    // A channel left empty stays.
    EXPECT_TRUE(s.store.channels().at("idle").empty());
    EXPECT_EQ(s.store.status().channels, 2u);
    EXPECT_EQ(s.store.status().events, 1u);
    EXPECT_EQ(kvtest::readFile(s.path()), "{\"idle\":[],\"other\":[" + written(at(10), now - 21599, "Kept") + "]}");
}

// Taking 21600 from the smallest int64_t would be signed overflow, which is undefined behaviour.
// With the smallest time nothing counts as ended, with the largest everything does. The order of
// the merges matters, because the second one empties the store.
TEST(EpgStore, PruningCutoffDoesNotOverflow) {
    OpenStore s("{\"c\":[" + ev(at(1), at(2), "A") + "]}");
    s.store.merge(json::parse("{}"), std::numeric_limits<int64_t>::min(), "eit");
    EXPECT_EQ(s.store.status().events, 1u);
    s.store.merge(json::parse("{}"), std::numeric_limits<int64_t>::max(), "eit");
    EXPECT_EQ(s.store.status().events, 0u);
}

// How one event object is read, from the guide file and ingested alike.
TEST(EpgStore, ReadingEventMembers) {
    constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
    constexpr int64_t i64min = std::numeric_limits<int64_t>::min();
    // Joins the members in a fixed order, so an event left at its defaults reads
    // "0|0|||eng|-1|||0|eit".
    auto fields = [](const epg::Event& e) {
        return std::to_string(e.start) + "|" + std::to_string(e.stop) + "|" + e.title + "|" + e.desc + "|" + e.lang +
               "|" + std::to_string(e.genre) + "|" + e.series + "|" + e.episode + "|" + std::to_string(e.rating) + "|" +
               e.src;
    };
    // Numbers are cut towards zero (1.9 gives 1, -1.9 gives -1) and held to the range of their
    // type, so 1e300 becomes the largest int64_t as a start but 2147483647 as a genre. A member of
    // the wrong type takes its default. A rating counts when it is a whole number from 4 to 18,
    // else it is 0; src is sd on an exact match, else eit. An empty lang is still a string and
    // stays empty.
    struct Case {
        std::string object, fields;
    } cases[] = {
        {"{}", "0|0|||eng|-1|||0|eit"},
        {"7", "0|0|||eng|-1|||0|eit"},
        {"\"x\"", "0|0|||eng|-1|||0|eit"},
        {"{\"start\":1.9,\"stop\":-1.9,\"title\":\"T\",\"desc\":\"D\",\"lang\":\"deu\",\"genre\":5.9,"
         "\"series\":\"S\",\"episode\":\"E\",\"rating\":12,\"src\":\"sd\"}",
         "1|-1|T|D|deu|5|S|E|12|sd"},
        {"{\"start\":1e300,\"stop\":-1e300,\"genre\":1e300}",
         std::to_string(i64max) + "|" + std::to_string(i64min) + "|||eng|2147483647|||0|eit"},
        {"{\"genre\":-1e300}", "0|0|||eng|-2147483648|||0|eit"},
        {"{\"start\":\"5\",\"title\":5,\"desc\":null,\"lang\":[],\"genre\":\"5\",\"series\":{},\"rating\":\"7\"}",
         "0|0|||eng|-1|||0|eit"},
        {"{\"lang\":\"\"}", "0|0||||-1|||0|eit"},
        {"{\"rating\":3}", "0|0|||eng|-1|||0|eit"},
        {"{\"rating\":4}", "0|0|||eng|-1|||4|eit"},
        {"{\"rating\":18}", "0|0|||eng|-1|||18|eit"},
        {"{\"rating\":19}", "0|0|||eng|-1|||0|eit"},
        {"{\"rating\":7.5}", "0|0|||eng|-1|||0|eit"},
        {"{\"rating\":1e300}", "0|0|||eng|-1|||0|eit"},
        {"{\"src\":\"SD\"}", "0|0|||eng|-1|||0|eit"},
        {"{\"src\":5}", "0|0|||eng|-1|||0|eit"},
    };
    for (const auto& c : cases) {
        epg::ChannelMap channels;
        // Loading does not filter as a merge does, so even {} or 7 yields an event at index 0.
        // ASSERT ends the test on a failed load, before at("c") would throw.
        ASSERT_TRUE(epg::loadGuideText("{\"c\":[" + c.object + "]}", channels)) << c.object;
        EXPECT_EQ(fields(channels.at("c").at(0)), c.fields) << c.object;
    }
}

// A repeated member counts with its later value, as in a parsed object,
// even when that value is of the wrong type.
TEST(EpgStore, LoadingKeepsTheLaterOfRepeatedMembers) {
    auto fields = [](const epg::Event& e) {
        return std::to_string(e.start) + "|" + e.title + "|" + e.lang + "|" + std::to_string(e.genre) + "|" +
               std::to_string(e.rating) + "|" + e.src;
    };
    // A later value that cannot be used puts the member back to its default instead of leaving the
    // earlier one: title "a" then 5 gives an empty title, and rating 9 then 19 gives 0.
    struct Case {
        std::string object, fields;
    } cases[] = {
        {"{\"title\":\"a\",\"title\":5}", "0||eng|-1|0|eit"},
        {"{\"title\":5,\"title\":\"b\"}", "0|b|eng|-1|0|eit"},
        {"{\"title\":\"a\",\"title\":\"b\\u00e9\"}", "0|b\xC3\xA9|eng|-1|0|eit"},
        {"{\"start\":5,\"start\":true,\"genre\":3,\"genre\":{\"x\":[1]}}", "0||eng|-1|0|eit"},
        {"{\"lang\":\"deu\",\"lang\":null,\"rating\":9,\"rating\":\"9\",\"src\":\"sd\",\"src\":\"SD\"}",
         "0||eng|-1|0|eit"},
        {"{\"src\":\"sd\",\"src\":\"eit\",\"src\":\"sd\",\"rating\":9,\"rating\":19}", "0||eng|-1|0|sd"},
    };
    for (const auto& c : cases) {
        epg::ChannelMap channels;
        ASSERT_TRUE(epg::loadGuideText("{\"c\":[" + c.object + "]}", channels)) << c.object;
        EXPECT_EQ(fields(channels.at("c").at(0)), c.fields) << c.object;
    }

    // Channels follow the same rule: an array and then 5 removes the channel, 5 and then []
    // creates it, and a second array replaces the first one's events instead of adding to them.
    struct Channels {
        std::string text, summary;  // summary: "id:title,title;..."
    } tops[] = {
        {"{\"c\":[{\"title\":\"A\"}],\"c\":5}", ""},
        {"{\"c\":5,\"c\":[]}", "c:;"},
        {"{\"c\":[{\"title\":\"A\"}],\"d\":[],\"c\":[{\"title\":\"B\"},{\"title\":\"C\"}]}", "c:B,C;d:;"},
    };
    for (const auto& t : tops) {
        epg::ChannelMap channels;
        ASSERT_TRUE(epg::loadGuideText(t.text, channels)) << t.text;
        std::string s;
        for (const auto& [id, events] : channels) {
            s += id + ":";
            for (size_t i = 0; i < events.size(); ++i) s += (i ? "," : "") + events[i].title;
            s += ";";
        }
        EXPECT_EQ(s, t.summary) << t.text;
    }
}

// A fault anywhere in the text fails the load, in members that are not read
// too, as it fails a parse; bytes after the guide object are ignored.
TEST(EpgStore, LoadingFailsWhereParsingFails) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The nesting limit is 64 levels. A member of an event has three levels around it, so 3 + 61 =
    // 64 loads and 3 + 62 = 65 fails. A value directly in a channel's array has two, 2 + 62 = 64,
    // and a member of the guide object has one, 1 + 63 = 64.
    struct Case {
        std::string text;
        bool loads;
    } cases[] = {
        {"{\"c\":[{\"title\":\"A\"}]} trailing {", true},
        {"{\"c\":[{\"x\":1e999,\"title\":\"A\"}]}", false},
        {"{\"c\":[{\"start\":1e999}]}", false},
        {"{\"c\":[{\"x\":\"\\u12\"}]}", false},
        {"{\"x\":{\"y\":[-]},\"c\":[]}", false},
        {"{\"c\":[{\"title\":\"A\"} {\"title\":\"B\"}]}", false},
        {"{\"c\":[{\"title\":\"A\"},]}", false},
        {"{\"c\":[{\"title\":\"A\"}]", false},
        {"{\"c\":[7,\"x\",{\"title\":\"A\"}]}", true},
        // Nesting counts from the guide object: object, channel, event.
        {"{\"c\":[{\"x\":" + nested(61) + "}]}", true},
        {"{\"c\":[{\"x\":" + nested(62) + "}]}", false},
        {"{\"c\":[" + nested(62) + "]}", true},
        {"{\"c\":[" + nested(63) + "]}", false},
        {"{\"x\":" + nested(63) + ",\"c\":[]}", true},
        {"{\"x\":" + nested(64) + ",\"c\":[]}", false},
    };
    for (const auto& c : cases) {
        bool parses = true;
        try {
            json::parse(c.text);
        } catch (const std::exception&) {
            parses = false;
        }
        // Holds the table against json::parse first, so a change in the parser's rules shows up
        // here and not as a fault of the loader.
        ASSERT_EQ(parses, c.loads) << c.text;
        epg::ChannelMap channels;
        EXPECT_EQ(epg::loadGuideText(c.text, channels), c.loads) << c.text;
        // Each text that loads has a channel "c", if only an empty one, so its map is not empty.
        // After a failure the map must be empty even when an event came before the fault, as with
        // the missing comma after title A.
        EXPECT_EQ(channels.empty(), !c.loads) << c.text;
    }
}

// One and Two share the start 01:00 and keep their file order, while Late moves from first to
// last. The members x, y and z are skipped without failing the load.
TEST(EpgStore, OpenReadsOnlyArrayMembersAndSortsStably) {
    OpenStore s("{\"b\":[" + ev(at(3), at(4), "Late") + "," + ev(at(1), at(2), "One") + "," + ev(at(1), at(3), "Two") +
                "],\"a\":[],\"x\":5,\"y\":{},\"z\":null}");
    EXPECT_EQ(s.store.status().channels, 2u);
    EXPECT_TRUE(s.store.channels().at("a").empty());
    EXPECT_EQ(summary(s.store.channels().at("b")), "01:00-02:00 One eit, 01:00-03:00 Two eit, 03:00-04:00 Late eit");
    // No merging or pruning at open: overlapping and long-ended events stay.
    OpenStore old("{\"c\":[" + ev(1, 2, "Ancient") + "," + ev(1, 3, "Overlap") + "]}");
    EXPECT_EQ(old.store.status().events, 2u);
}

// A false return from open() does not mean a closed store: the path is taken over and the guide is
// empty. OpenStore relies on this when it starts without a file and saves later.
TEST(EpgStore, OpenOfFilesThatHoldNoGuide) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file at all
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"array", "[{\"c\":[]}]"},
        {"garbage", "\x01\xff not json"},
        {"truncated", "{\"c\":[{\"start\":1,\"title\":\"A"},
        {"string", "\"{}\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.file("guide.json");
        if (c.content) kvtest::writeFile(path, *c.content);
        epg::Store store(fixedClock(at(0)));
        // Whatever was loaded before is dropped.
        kvtest::writeFile(dir.file("other.json"), "{\"c\":[" + ev(at(1), at(2), "A") + "]}");
        // A good guide is loaded first, because on a fresh store the channel count of 0 at the end
        // would prove nothing.
        EXPECT_TRUE(store.open(dir.file("other.json")));
        EXPECT_FALSE(store.open(path));
        EXPECT_TRUE(store.isOpen());
        EXPECT_EQ(store.path(), path);
        EXPECT_EQ(store.status().channels, 0u);
    }
}

// The peak never falls, so the difference between two calls tells how far it rose in between, even
// if the memory has been freed again.
long peakMemoryKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
#ifdef __APPLE__
    return u.ru_maxrss / 1024;  // bytes there
#else
    return u.ru_maxrss;
#endif
}

// Only a regular file is read: a FIFO would block the request loop, a
// device may never end, and neither holds a guide. Each kind opens as a
// file that cannot be read, at once, without reading it, whether named
// directly or through a link.
TEST(EpgStore, OpenOfSomethingOtherThanARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    // Binding below is what creates the socket's file. Nothing listens or connects, since the test
    // needs just a path of that kind.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = dir.file("socket");
    // sun_path is a short fixed array that a long temporary path would overrun. The strict
    // comparison leaves room for the closing zero byte, which the copy takes along as size() + 1.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string guide = "{\"c\":[" + ev(at(1), at(2), "A") + "]}";
    kvtest::writeFile(dir.file("guide.json"), guide);

    struct Kind {
        const char* what;
        std::string target;
    } kinds[] = {
        {"FIFO", dir.file("fifo")},
        {"character device without content", "/dev/null"},
        {"character device without end", "/dev/zero"},
        {"directory", dir.file("directory")},
        {"socket", sockPath},
    };
    for (const Kind& k : kinds) {
        std::string link = dir.file(std::string("link to ") + k.what);
        ASSERT_EQ(::symlink(k.target.c_str(), link.c_str()), 0);
        for (const std::string& path : {k.target, link}) {
            SCOPED_TRACE(path);
            epg::Store store(fixedClock(at(0)));
            ASSERT_TRUE(store.open(dir.file("guide.json")));
            long before = peakMemoryKiB();
            // With no writer on the FIFO, a plain blocking open for reading would hang the test
            // here instead of failing it.
            EXPECT_FALSE(store.open(path));
            // 64 * 1024 KiB is 64 MiB, which leaves room for ordinary growth but not for storing
            // an endless run of bytes from /dev/zero.
            EXPECT_LT(peakMemoryKiB() - before, 64 * 1024) << "read on into the device";
            EXPECT_TRUE(store.isOpen());
            EXPECT_EQ(store.path(), path);
            EXPECT_EQ(store.status().channels, 0u);
        }
    }
    ::close(sock);
    // A link to a regular file is a guide path like any other.
    std::string link = dir.file("link to guide");
    ASSERT_EQ(::symlink(dir.file("guide.json").c_str(), link.c_str()), 0);
    epg::Store store(fixedClock(at(0)));
    EXPECT_TRUE(store.open(link));
    EXPECT_EQ(store.status().events, 1u);
}

TEST(EpgStore, SavedGuideBytes) {
    OpenStore s;
    json::Value events = json::parse(
        "{\"b\":[{\"start\":" + std::to_string(at(2)) + ",\"stop\":" + std::to_string(at(3)) +
        ",\"title\":\"Plain\",\"genre\":-1,\"series\":\"\",\"episode\":\"\",\"rating\":0,\"lang\":\"eng\"}],"
        "\"a\":[{\"start\":" + std::to_string(at(1)) + ",\"stop\":" + std::to_string(at(2)) +
        ",\"title\":\"Full \\\"q\\\" \\u00e9\",\"desc\":\"line\\nbreak\",\"lang\":\"fra\",\"genre\":0,"
        "\"series\":\"S1\",\"episode\":\"E2\",\"rating\":16}],"
        "\"Z\":[{\"start\":" + std::to_string(at(1)) + ",\"stop\":" + std::to_string(at(2)) + ",\"title\":\"Bad \xff\"}]}");
    EXPECT_EQ(s.store.merge(events, at(0), "sd"), 3);
    ASSERT_TRUE(s.store.saved());
    const std::string a = std::to_string(at(1)), b = std::to_string(at(2)), c = std::to_string(at(3));
    EXPECT_EQ(kvtest::readFile(s.path()),
              "{\"Z\":[{\"start\":" + a + ",\"stop\":" + b +
                  ",\"title\":\"Bad \xef\xbf\xbd\",\"desc\":\"\",\"lang\":\"eng\",\"src\":\"sd\"}],"
                  "\"a\":[{\"start\":" + a + ",\"stop\":" + b +
                  ",\"title\":\"Full \\\"q\\\" \xc3\xa9\",\"desc\":\"line\\nbreak\",\"lang\":\"fra\",\"genre\":0,"
                  "\"series\":\"S1\",\"episode\":\"E2\",\"rating\":16,\"src\":\"sd\"}],"
                  "\"b\":[{\"start\":" + b + ",\"stop\":" + c + ",\"title\":\"Plain\",\"desc\":\"\",\"lang\":\"eng\",\"src\":\"sd\"}]}");
    EXPECT_FALSE(kvtest::exists(s.path() + ".tmp"));

    // Broadcast events leave src out altogether.
    s.store.merge(json::parse("{\"b\":[" + ev(at(2), at(3), "Plain") + "]}"), at(0), "eit");
    // The sd event saved above lies at the same time, so the broadcast event replaces it and the
    // channel's text has to change.
    EXPECT_NE(kvtest::readFile(s.path())->find("\"b\":[" + written(at(2), at(3), "Plain") + "]"), std::string::npos);
}

TEST(EpgStore, ReopeningTheSavedGuideGivesItBack) {
    OpenStore s;
    s.store.merge(json::parse("{\"c\":[" + ev(at(1), at(2), "A") + "," + ev(at(2), at(3), "B") + "],\"d\":[" +
                              ev(at(5), at(6), "C") + "]}"),
                  at(0), "sd");
    epg::Store again(fixedClock(at(0)));
    EXPECT_TRUE(again.open(s.path()));
    EXPECT_EQ(epg::guideText(again.channels()), epg::guideText(s.store.channels()));
}

// A save writes out again only the channels that changed; the file must
// still be the whole guide after every kind of change.
TEST(EpgStore, SavedFileFollowsEveryChange) {
    OpenStore s("{\"a\":[" + ev(at(1), at(2), "A1") + "," + ev(at(9), at(10), "A2") + "],\"b\":[" +
                ev(at(3), at(4), "B") + "],\"c\":[]}");
    // guideText() is given just the events and builds the text from them, so a comparison with it
    // shows when the file or fileText() still holds an outdated piece. ASSERT leaves this lambda,
    // not the whole test.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(s.store.saved());
        std::string expected = epg::guideText(s.store.channels());
        EXPECT_EQ(kvtest::readFile(s.path()), expected);
        EXPECT_EQ(s.store.fileText(), expected);
    };
    s.store.merge(json::parse("{\"b\":[" + ev(at(3), at(5), "B2") + "]}"), at(0), "eit");
    check("one channel merged");
    // "0" sorts before "a" and "d" after "c", so new text goes in at both ends of the guide.
    s.store.merge(json::parse("{\"0\":[" + ev(at(1), at(2), "New") + "],\"d\":[" + ev(at(1), at(2), "D") + "]}"),
                  at(0), "sd");
    check("channels added before and after the others");
    // now is 08:00, so the cutoff is 02:00. A1, New and D stop exactly then and leave three
    // channels, while A2 and B2 stay.
    s.store.merge(json::parse("{}"), at(2) + 21600, "eit");
    check("pruned in several channels");
    // A2 is a broadcast event at the same time, so the sd event is refused and no channel changes,
    // yet the save must still count as good.
    s.store.merge(json::parse("{\"a\":[" + ev(at(9), at(10), "Same") + "]}"), at(2) + 21600, "sd");
    check("nothing accepted");
    // The file changes behind the store's back and is opened again. The next merge adds just "z",
    // so "a" has to come from the reloaded events; text kept from before the opening would bring
    // A2 back.
    kvtest::writeFile(s.path(), "{\"a\":[" + ev(at(9), at(10), "Reloaded") + "]}");
    s.store.open(s.path());
    s.store.merge(json::parse("{\"z\":[" + ev(at(11), at(12), "Z") + "]}"), at(0), "eit");
    check("after opening again");
    EXPECT_EQ(summary(s.store.channels().at("a")), "09:00-10:00 Reloaded eit");
}

TEST(EpgStore, FailedSaveLeavesTheOldGuideUntouched) {
    struct Case {
        const char* what;
        // Prepares the failure in the guide's directory; false: the failure
        // cannot be produced for this user or system.
        std::function<bool(const TempDir&, const std::string& path)> prepare;
    } cases[] = {
        {"temporary name taken by a directory",
         [](const TempDir&, const std::string& path) { return ::mkdir((path + ".tmp").c_str(), 0755) == 0; }},
        {"read-only directory",
         [](const TempDir& dir, const std::string&) {
             // Permissions do not bind a privileged user.
             return ::chmod(dir.path().c_str(), 0555) == 0 && ::access(dir.path().c_str(), W_OK) != 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = "{\"c\":[" + ev(at(1), at(2), "Old") + "]}";
        OpenStore s(old);
        if (!c.prepare(s.dir, s.path())) {
            // Goes on with the next case, whereas GTEST_SKIP would leave the whole test.
            std::printf("[ skipped  ] %s: cannot be produced here\n", c.what);
            continue;
        }
        EXPECT_EQ(s.store.merge(json::parse("{\"c\":[" + ev(at(3), at(4), "New") + "]}"), at(0), "eit"), 1);
        EXPECT_FALSE(s.store.saved());
        EXPECT_EQ(kvtest::readFile(s.path()), old);
        // The merged events stay in memory.
        EXPECT_EQ(s.store.status().events, 2u);
    }
}

// saved() is true as long as no save has failed, even on a store that was never opened. The first
// merge then has no path to save to and turns it false.
TEST(EpgStore, SaveWithoutPathOrDirectoryFails) {
    epg::Store never(fixedClock(at(0)));
    EXPECT_TRUE(never.saved());
    never.merge(json::parse("{\"c\":[" + ev(at(1), at(2), "A") + "]}"), at(0), "eit");
    EXPECT_FALSE(never.saved());

    TempDir dir;
    epg::Store store(fixedClock(at(0)));
    store.open(dir.file("missing/guide.json"));
    store.merge(json::parse("{\"c\":[" + ev(at(1), at(2), "A") + "]}"), at(0), "eit");
    EXPECT_FALSE(store.saved());
    // Once the directory is there the next save succeeds.
    ASSERT_EQ(::mkdir(dir.file("missing").c_str(), 0755), 0);
    // The empty merge writes event A as well, because A stayed in memory after the failed save.
    store.merge(json::parse("{}"), at(0), "eit");
    EXPECT_TRUE(store.saved());
    EXPECT_EQ(kvtest::readFile(dir.file("missing/guide.json")), "{\"c\":[" + written(at(1), at(2), "A") + "]}");
}

// Whatever already has the temporary name is never written through: a link
// planted there would have some other file overwritten with the guide and
// then be renamed over it.
TEST(EpgStore, SaveCreatesItsTemporaryFileAnew) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string& tmp)> plant;
    } cases[] = {
        {"link to another file",
         [](const TempDir& dir, const std::string& tmp) { ASSERT_EQ(::symlink(dir.file("victim").c_str(), tmp.c_str()), 0); }},
        {"link to nothing yet",
         [](const TempDir& dir, const std::string& tmp) {
             // Removing the victim first leaves the link pointing at a missing name, so a write
             // through it would create that file.
             ASSERT_EQ(::unlink(dir.file("victim").c_str()), 0);
             ASSERT_EQ(::symlink(dir.file("victim").c_str(), tmp.c_str()), 0);
         }},
        {"file left by a crash", [](const TempDir&, const std::string& tmp) { kvtest::writeFile(tmp, "{\"half"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenStore s;
        kvtest::writeFile(s.dir.file("victim"), "precious");
        c.plant(s.dir, s.path() + ".tmp");
        // Asked after planting, because one case removes the victim; there the last check is that
        // it has not come back.
        bool victimExisted = kvtest::exists(s.dir.file("victim"));
        s.store.merge(json::parse("{\"c\":[" + ev(at(1), at(2), "A") + "]}"), at(0), "eit");
        EXPECT_TRUE(s.store.saved());
        EXPECT_EQ(kvtest::readFile(s.path()), "{\"c\":[" + written(at(1), at(2), "A") + "]}");
        struct stat st;
        // lstat() looks at the name itself, whereas stat() would follow a link to a regular file
        // and report it as regular.
        ASSERT_EQ(::lstat(s.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the guide is a link";
        EXPECT_FALSE(kvtest::exists(s.path() + ".tmp"));
        if (victimExisted)
            EXPECT_EQ(kvtest::readFile(s.dir.file("victim")), "precious");
        else
            EXPECT_FALSE(kvtest::exists(s.dir.file("victim")));
    }
}

// A file over the limit is never read; it may hold a guide that nothing
// else has, so saves leave it alone until the store is opened again. A
// guide that would save to a file over the limit is not saved, since it
// could not be opened again: the last file that can stays.
TEST(EpgStore, GuideFileLimit) {
    // written() gives the exact bytes of a save, so a guide with this one event fits the limit to
    // the byte, and grown, with a second event, does not.
    const std::string guide = "{\"c\":[" + written(at(1), at(2), "Old") + "]}";
    const uint64_t limit = guide.size();
    const std::string grown = "{\"c\":[" + written(at(1), at(2), "Old") + "," + written(at(3), at(4), "New") + "]}";
    auto newEvent = [] { return json::parse("{\"c\":[" + ev(at(3), at(4), "New") + "]}"); };

    // The extra space is a trailing byte that loading would ignore, so the size alone makes the
    // second file fail.
    struct Case {
        const char* what;
        std::string file;
        bool loaded;
    } cases[] = {
        {"at the limit", guide, true},
        {"one byte over", guide + " ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("guide.json");
        kvtest::writeFile(path, c.file);
        epg::Store store(fixedClock(at(0)), limit);
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.open(path), c.loaded);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(store.isOpen());
        EXPECT_EQ(store.status().events, c.loaded ? 1u : 0u);
        if (!c.loaded) {
            EXPECT_EQ(err, "guide file " + path + ": " + std::to_string(c.file.size()) + " bytes, over the limit of " +
                               std::to_string(limit) + " bytes; not loaded, and saves leave it in place\n");
            // The merge is kept in memory; the file is not replaced.
            EXPECT_EQ(store.merge(newEvent(), at(0), "eit"), 1);
            EXPECT_FALSE(store.saved());
            EXPECT_EQ(kvtest::readFile(path), c.file);
            EXPECT_FALSE(kvtest::exists(path + ".tmp"));
            // Opened again once it is within the limit, saves go on.
            kvtest::writeFile(path, guide);
            // Opening drops the New event merged above, so from here both cases go on with Old
            // alone in the store and the file equal to guide.
            EXPECT_TRUE(store.open(path));
        }
        // A guide grown past the limit is not saved; the file keeps the
        // last guide that fits, and saving resumes once the guide fits.
        testing::internal::CaptureStderr();
        EXPECT_EQ(store.merge(newEvent(), at(0), "eit"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "guide of " + std::to_string(grown.size()) + " bytes, over the guide file limit of " +
                      std::to_string(limit) + " bytes; not saved\n");
        EXPECT_FALSE(store.saved());
        EXPECT_EQ(kvtest::readFile(path), guide);
        // This time puts the cutoff exactly at Old's stop, so Old is pruned. The guide left with
        // New has a title and times of the same lengths as Old's, so it is exactly at the limit
        // and gets saved.
        store.merge(json::parse("{}"), at(2) + epg::kKeepEndedSeconds, "eit");
        EXPECT_TRUE(store.saved());
        EXPECT_EQ(kvtest::readFile(path), "{\"c\":[" + written(at(3), at(4), "New") + "]}");
    }
}

TEST(EpgStore, RangeIsHalfOpenAndLeavesOutEmptyChannels) {
    OpenStore s("{\"a\":[" + ev(at(8), at(10), "Before") + "," + ev(at(9), at(11), "Across") + "," +
                ev(at(11), at(12), "Inside") + "," + ev(at(12), at(13), "AtEnd") + "],\"b\":[" +
                ev(at(1), at(2), "Early") + "],\"c\":[]}");
    // Before stops at 10:00 and AtEnd starts at 12:00, so both merely touch the range and are left
    // out; Across began earlier but runs on past 10:00.
    auto hits = s.store.range(at(10), at(12));
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(summary(hits.at("a")), "09:00-11:00 Across eit, 11:00-12:00 Inside eit");
    // An empty range finds nothing, not even Across, which is running at 10:00, and a reversed
    // range is treated the same.
    EXPECT_TRUE(s.store.range(at(10), at(10)).empty());
    EXPECT_TRUE(s.store.range(at(12), at(10)).empty());
    EXPECT_EQ(s.store.range(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()).size(), 2u);
}

}  // namespace
