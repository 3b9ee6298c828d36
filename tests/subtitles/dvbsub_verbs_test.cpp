/*
 * Drives the dvbsub open, feed and close verbs through the RPC dispatcher as JSON text, so
 * parameter checks, session bookkeeping and page encoding are tested together. A test opens a
 * session, feeds it transport stream packets as base64 and reads finished pages from the reply to
 * that feed. The fixture registers the verbs on a dispatcher of its own for each test, so session
 * ids start at 1 and can be written as literals.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "rpc/dispatcher.h"
#include "subtitle_fixture.h"
#include "subtitles/base64.h"
#include "subtitles/dvbsub_session.h"
#include "verbs.h"

namespace {

using namespace tsbuild::dvbsub;
using subtest::Bytes;

// Replies are compared as whole strings, so key order and spacing are part of the expectation. The
// requests carry no id, and the reply then shows id 0.
std::string ok(const std::string& result) { return "{\"id\":0,\"ok\":true,\"result\":" + result + "}"; }
std::string err(const std::string& code, const std::string& message) {
    return "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

class DvbSubVerbs : public ::testing::Test {
protected:
    DvbSubVerbs() { core::registerDvbSubVerbs(d); }
    // With empty params the member is left out altogether, which is a different request from an
    // empty object; the Parameters cases use both.
    std::string call(const std::string& verb, const std::string& params = "") {
        return d.handle("{\"method\":\"" + verb + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}");
    }
    std::string feed(int session, const Bytes& data, bool flush = false) {
        return call("dvbsubFeed", "{\"session\":" + std::to_string(session) + ",\"data\":\"" +
                                      subtitles::encodeBase64(data) + "\"" + (flush ? ",\"flush\":true" : "") + "}");
    }
    rpc::Dispatcher d;
};

// A 4 x 2 region of white pixels at (40, 500) with one pixel of index 2.
Bytes smallSet() {
    Region r;
    r.regionId = 0;
    r.width = 4;
    r.height = 2;
    r.depth = 1;
    r.fill = true;
    r.fillCode = 1;
    // The object sits at (3, 1), so its one pixel replaces the last of the eight filled ones: 1 1
    // 1 1 over 1 1 1 2.
    r.objects = {{0, 3, 1}};
    const uint16_t page = 1;
    return pesData({pageComposition(page, 5, 0, 1, {{0, 40, 500}}), regionComposition(page, r),
                    objectData(page, 0, 0, 2, {{2}}), endOfDisplaySet(page)});
}

TEST_F(DvbSubVerbs, Parameters) {
    // The cases run in order on one dispatcher and build on each other: the accepted opens create
    // sessions 1 and 2, which later rows feed and close. Fractions are cut off, so pid 8191.9
    // still passes and session 1.7 means session 1. A page given as text or data given as a number
    // does not fail the call.
    struct Case {
        std::string verb, params, reply;
    } cases[] = {
        {"dvbsubOpen", "", err("E_BAD_PARAMS", "'pid' must be a number")},
        {"dvbsubOpen", "{\"pid\":\"5\"}", err("E_BAD_PARAMS", "'pid' must be a number")},
        {"dvbsubOpen", "{\"pid\":8192}", err("E_BAD_PARAMS", "pid out of range")},
        {"dvbsubOpen", "{\"pid\":-1}", err("E_BAD_PARAMS", "pid out of range")},
        {"dvbsubOpen", "{\"pid\":0}", ok("{\"session\":1}")},
        {"dvbsubOpen", "{\"pid\":8191.9,\"page\":\"x\",\"ancillary\":-4}", ok("{\"session\":2}")},
        {"dvbsubFeed", "", err("E_BAD_PARAMS", "'session' must be a number")},
        {"dvbsubFeed", "{\"session\":3}", err("E_NOT_OPEN", "dvbsub session not open")},
        {"dvbsubFeed", "{\"session\":1e10}", err("E_NOT_OPEN", "dvbsub session not open")},
        {"dvbsubFeed", "{\"session\":1,\"data\":5,\"flush\":\"yes\"}", ok("{\"pages\":[]}")},
        {"dvbsubFeed", "{\"session\":1.7}", ok("{\"pages\":[]}")},
        {"dvbsubClose", "{}", err("E_BAD_PARAMS", "'session' must be a number")},
        {"dvbsubClose", "{\"session\":2}", ok("{\"closed\":true}")},
        {"dvbsubClose", "{\"session\":2}", ok("{\"closed\":false}")},
        {"dvbsubFeed", "{\"session\":2}", err("E_NOT_OPEN", "dvbsub session not open")},
        {"dvbsubOpen", "{\"pid\":5}", ok("{\"session\":3}")},  // ids are never reused
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.verb, c.params), c.reply) << c.verb << " " << c.params;
}

TEST_F(DvbSubVerbs, OpenSessionsAreCapped) {
    for (size_t i = 1; i <= subtitles::kMaxDvbSubSessions; ++i)
        ASSERT_EQ(call("dvbsubOpen", "{\"pid\":261}"), ok("{\"session\":" + std::to_string(i) + "}"));
    const std::string full = err("E_NOT_OPEN", "too many dvbsub sessions (" + std::to_string(subtitles::kMaxDvbSubSessions) + ")");
    EXPECT_EQ(call("dvbsubOpen", "{\"pid\":261}"), full);
    EXPECT_EQ(call("dvbsubOpen", "{\"pid\":261}"), full);
    // Closing one makes room; a refused open used up no id.
    EXPECT_EQ(call("dvbsubClose", "{\"session\":7}"), ok("{\"closed\":true}"));
    // The new id is the cap plus one: neither the two refusals nor the freed id 7 changes the
    // count.
    EXPECT_EQ(call("dvbsubOpen", "{\"pid\":261}"), ok("{\"session\":" + std::to_string(subtitles::kMaxDvbSubSessions + 1) + "}"));
    EXPECT_EQ(call("dvbsubOpen", "{\"pid\":261}"), full);
}

// The feed's bounds as the application sees them: a stream that crams
// full-screen pages into one PES gets the page that fits and no empty pages
// for the rest, on every feed.
TEST_F(DvbSubVerbs, CrammedPagesAreLeftOutNotCleared) {
    call("dvbsubOpen", "{\"pid\":261}");
    std::vector<PageRegion> screen{{0, 0, 0}};
    Region r;
    r.regionId = 0;
    r.width = 3840;
    r.height = 2160;
    r.depth = 1;
    r.fill = true;
    r.fillCode = 1;
    // The region is defined once, with 3840 x 2160 = 8294400 pixels, and nineteen further
    // compositions refer to it, so one small PES asks for twenty full-screen pages.
    std::vector<Bytes> segments{displayDefinition(1, 0, 3840, 2160), pageComposition(1, 5, 0, 1, screen), regionComposition(1, r)};
    for (uint8_t v = 1; v < 20; ++v) segments.push_back(pageComposition(1, 5, v, 0, screen));
    Bytes stream = subtest::packets(subtest::subtitlePes(pesData(segments)), 261);
    // The second round sends the same bytes to the same session, which shows that the limit starts
    // afresh with the next feed.
    for (int feedNumber = 0; feedNumber < 2; ++feedNumber) {
        json::Value reply = json::parse(feed(1, stream));
        const auto& pages = reply.get("result").get("pages").array;
        ASSERT_EQ(pages.size(), 1u) << feedNumber;
        EXPECT_EQ(pages[0].get("regions").array.size(), 1u) << feedNumber;
    }
}

TEST_F(DvbSubVerbs, APageAsTheApplicationReadsIt) {
    ASSERT_EQ(call("dvbsubOpen", "{\"pid\":261}"), ok("{\"session\":1}"));
    Bytes stream = subtest::packets(subtest::subtitlePes(smallSet(), 0x123456789), 261);
    ASSERT_EQ(stream.size(), 188u);
    // A partial packet completes nothing until the rest arrives.
    EXPECT_EQ(feed(1, Bytes(stream.begin(), stream.begin() + 100)), ok("{\"pages\":[]}"));
    // The PTS 0x123456789 is 4886718345, more than 32 bits can hold. Pixels are one index per
    // byte, row by row. Palette entries are RGBA packed into one number: 4294967295 is opaque
    // white, 255 opaque black and 2139062271 is 0x7F7F7FFF, an opaque grey.
    std::string page = "{\"pts\":4886718345,\"timeout\":5,\"width\":720,\"height\":576,\"regions\":[{\"x\":40,\"y\":500,"
                       "\"width\":4,\"height\":2,\"pixels\":\"" +
                       subtitles::encodeBase64(Bytes{1, 1, 1, 1, 1, 1, 1, 2}) +
                       "\",\"palette\":[0,4294967295,255,2139062271]}]}";
    EXPECT_EQ(feed(1, Bytes(stream.begin() + 100, stream.end())), ok("{\"pages\":[" + page + "]}"));
}

TEST_F(DvbSubVerbs, SessionsAreIndependent) {
    call("dvbsubOpen", "{\"pid\":261}");
    call("dvbsubOpen", "{\"pid\":262}");
    Bytes on261 = subtest::packets(subtest::subtitlePes(smallSet()), 261);
    EXPECT_NE(feed(1, on261), ok("{\"pages\":[]}"));
    EXPECT_EQ(feed(2, on261), ok("{\"pages\":[]}"));
}

TEST_F(DvbSubVerbs, APesOfUndeclaredLengthWaitsForAFlush) {
    call("dvbsubOpen", "{\"pid\":261,\"page\":1}");
    Bytes stream = subtest::packets(subtest::subtitlePes(smallSet(), 9, true), 261);
    EXPECT_EQ(feed(1, stream), ok("{\"pages\":[]}"));
    // This flush carries no data; it hands over what the earlier feed left in the session.
    EXPECT_NE(call("dvbsubFeed", "{\"session\":1,\"flush\":true}").find("\"pts\":9,"), std::string::npos);
}

}  // namespace
