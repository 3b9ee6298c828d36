/*
 * Drives the teletext verbs through the JSON dispatcher, as a client would, and checks the reply
 * strings. A test opens a session, feeds it base64 transport data and asks for pages by number,
 * with call building each request and ok or err the expected envelope. Replies are compared as
 * text, so member order and spacing count. Within a test the calls depend on each other, because
 * open sessions, their ids and the received pages carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "rpc/dispatcher.h"
#include "subtitles/base64.h"
#include "teletext/ttx_session.h"
#include "teletext_fixture.h"
#include "verbs.h"

namespace {

using namespace tsbuild::ttx;
using ttxtest::Bytes;

// The result must already be JSON, as it is inserted as is. The id is 0 because call sends
// requests without one.
std::string ok(const std::string& result) { return "{\"id\":0,\"ok\":true,\"result\":" + result + "}"; }
std::string err(const std::string& code, const std::string& message) {
    return "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

class TtxVerbs : public ::testing::Test {
protected:
    // The dispatcher is ready here although it is declared last, since members are built before
    // the constructor body runs. Each test gets its own fixture, and the tests count session ids
    // from 1.
    TtxVerbs() { core::registerTeletextVerbs(d); }
    std::string call(const std::string& verb, const std::string& params = "") {
        // Empty params leave the member out of the request altogether, which differs from sending
        // {}.
        return d.handle("{\"method\":\"" + verb + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}");
    }
    std::string feed(int session, const Bytes& data) {
        return call("ttxFeed", "{\"session\":" + std::to_string(session) + ",\"data\":\"" +
                                   subtitles::encodeBase64(data) + "\"}");
    }
    rpc::Dispatcher d;
};

// n spaces as cells, white on black unless told otherwise.
std::string spaces(int n, int fg = 7) {
    std::string s;
    // Commas go between cells but not at the ends, so callers add their own when joining runs.
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "{\"c\":\" \",\"f\":" + std::to_string(fg) + ",\"b\":0}";
    return s;
}

// The cases run in order on one dispatcher and can't be shuffled. The refused opens take no id, so
// the first good one gets 1; after that session closes, the next gets 2, not 1 again. Pid 8192 is
// one past the 13-bit range, while 0 is accepted. A page of 1e15, too large for a 32-bit int,
// yields null and not an error.
TEST_F(TtxVerbs, Parameters) {
    struct Case {
        std::string verb, params, reply;
    } cases[] = {
        {"ttxOpen", "{}", err("E_BAD_PARAMS", "'pid' must be a number")},
        {"ttxOpen", "{\"pid\":8192}", err("E_BAD_PARAMS", "pid out of range")},
        {"ttxOpen", "{\"pid\":-1}", err("E_BAD_PARAMS", "pid out of range")},
        {"ttxOpen", "{\"pid\":262}", ok("{\"session\":1}")},
        {"ttxFeed", "{}", err("E_BAD_PARAMS", "'session' must be a number")},
        {"ttxFeed", "{\"session\":2}", err("E_NOT_OPEN", "teletext session not open")},
        {"ttxFeed", "{\"session\":1}", ok("{\"updates\":[]}")},
        {"ttxPage", "{\"session\":1}", err("E_BAD_PARAMS", "'page' must be a number")},
        {"ttxPage", "{\"page\":256}", err("E_BAD_PARAMS", "'session' must be a number")},
        {"ttxPage", "{\"session\":2,\"page\":256}", err("E_NOT_OPEN", "teletext session not open")},
        {"ttxPage", "{\"session\":1,\"page\":256}", ok("{\"page\":null}")},
        {"ttxPage", "{\"session\":1,\"page\":1e15}", ok("{\"page\":null}")},
        {"ttxClose", "{\"session\":1}", ok("{\"closed\":true}")},
        {"ttxClose", "{\"session\":1}", ok("{\"closed\":false}")},
        {"ttxPage", "{\"session\":1,\"page\":256}", err("E_NOT_OPEN", "teletext session not open")},
        {"ttxOpen", "{\"pid\":0}", ok("{\"session\":2}")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.verb, c.params), c.reply) << c.verb << " " << c.params;
}

TEST_F(TtxVerbs, OpenSessionsAreCapped) {
    for (size_t i = 1; i <= teletext::kMaxSessions; ++i)
        ASSERT_EQ(call("ttxOpen", "{\"pid\":262}"), ok("{\"session\":" + std::to_string(i) + "}"));
    const std::string full = err("E_NOT_OPEN", "too many teletext sessions (" + std::to_string(teletext::kMaxSessions) + ")");
    // Asked twice, to show that a refusal leaves the count as it was.
    EXPECT_EQ(call("ttxOpen", "{\"pid\":262}"), full);
    EXPECT_EQ(call("ttxOpen", "{\"pid\":262}"), full);
    // Closing one makes room; a refused open used up no id.
    EXPECT_EQ(call("ttxClose", "{\"session\":7}"), ok("{\"closed\":true}"));
    // The new id follows the last one granted: neither the freed 7 nor the refused opens affect
    // it. The test needs a cap of at least 7.
    EXPECT_EQ(call("ttxOpen", "{\"pid\":262}"), ok("{\"session\":" + std::to_string(teletext::kMaxSessions + 1) + "}"));
    EXPECT_EQ(call("ttxOpen", "{\"pid\":262}"), full);
}

// Page numbers are hex digits read as a number: magazine 8, page 0x88 is 0x888, sent as 2184 in
// requests and updates but shown as "888" in the page. The time stamp 0x1FFFFFFFF, or 8589934591,
// is the largest 33-bit value and must survive unrounded.
TEST_F(TtxVerbs, UpdatesAndAPage) {
    ASSERT_EQ(call("ttxOpen", "{\"pid\":262}"), ok("{\"session\":1}"));
    HeaderFlags f;
    f.subtitle = true;
    Bytes stream = ttxtest::stream({headerPacket(8, 0x88, 0x0002, f, "Hi"), rowPacket(8, 1, "\x01R"),
                                    linksPacket(8, {0x889, 0x100, 0x8FF, 0x8FF, 0x8FF, 0x800})},
                                   0x1FFFFFFFF);
    // A row has 40 cells: 8 hidden columns, the two letters and 30 spaces.
    std::string head = "{\"page\":\"888\",\"row\":[" + spaces(8) + ",{\"c\":\"H\",\"f\":7,\"b\":0},{\"c\":\"i\",\"f\":7,\"b\":0}," +
                       spaces(30) + "]}";
    EXPECT_EQ(feed(1, stream),
              ok("{\"updates\":[{\"pts\":8589934591,\"pages\":[{\"page\":2184,\"subpage\":2}],\"head\":" + head + "}]}"));

    std::string page = call("ttxPage", "{\"session\":1,\"page\":2184}");
    // The colour code's own cell is still white; R and the 38 spaces after it have colour 1.
    std::string row1 = "[" + spaces(1) + ",{\"c\":\"R\",\"f\":1,\"b\":0}," + spaces(38, 1) + "]";
    EXPECT_NE(page.find("{\"page\":{\"page\":\"888\",\"subpage\":2,\"subpages\":[2],\"rows\":[["), std::string::npos) << page;
    EXPECT_NE(page.find("]," + row1 + ",[" + spaces(40) + "],"), std::string::npos) << page;
    // The three 0x8FF links name no page and are left out; the sixth entry becomes the index.
    EXPECT_NE(page.find("]],\"links\":{\"red\":\"889\",\"green\":\"100\",\"index\":\"800\"},\"subtitle\":true,\"newsflash\":false}}"),
              std::string::npos)
        << page;
}

TEST_F(TtxVerbs, SubpageChoice) {
    call("ttxOpen", "{\"pid\":262}");
    // Subpage 5 is sent again last, so it is the one a request without a usable subcode gets, yet
    // it is listed once.
    feed(1, ttxtest::stream({headerPacket(1, 0x00, 5, {}, "five"), headerPacket(1, 0x00, 3, {}, "three"),
                             headerPacket(1, 0x00, 5, {}, "five again")}));
    struct Case {
        std::string params;
        std::string subpage;  // empty: no page
    } cases[] = {
        {"{\"session\":1,\"page\":256}", "\"subpage\":5,\"subpages\":[3,5]"},
        {"{\"session\":1,\"page\":256,\"subcode\":3}", "\"subpage\":3,\"subpages\":[3,5]"},
        {"{\"session\":1,\"page\":256,\"subcode\":3.9}", "\"subpage\":3,\"subpages\":[3,5]"},
        {"{\"session\":1,\"page\":256,\"subcode\":\"3\"}", "\"subpage\":5,\"subpages\":[3,5]"},
        {"{\"session\":1,\"page\":256,\"subcode\":-2}", "\"subpage\":5,\"subpages\":[3,5]"},
        {"{\"session\":1,\"page\":256,\"subcode\":4}", ""},
        {"{\"session\":1,\"page\":257}", ""},
    };
    // A fraction is cut off, so 3.9 finds subpage 3. A string or a negative number counts as no
    // subcode, but 4, a valid number with no subpage, gives null.
    for (const auto& c : cases) {
        std::string reply = call("ttxPage", c.params);
        if (c.subpage.empty()) EXPECT_EQ(reply, ok("{\"page\":null}")) << c.params;
        else EXPECT_NE(reply.find(c.subpage), std::string::npos) << c.params << "\n" << reply;
    }
}

TEST_F(TtxVerbs, CellMembersAppearOnlyWhenSet) {
    call("ttxOpen", "{\"pid\":262}");
    // The mosaic colour 0x17 has to come before conceal 0x18, because a mosaic colour ends
    // conceal. The last code then carries every optional member at once.
    feed(1, ttxtest::stream({headerPacket(1, 0x00, 0, {}, ""), rowPacket(1, 2, "\x0B\x08\x1A\x0D\x17\x18\x7F")}));
    std::string page = call("ttxPage", "{\"session\":1,\"page\":256}");
    EXPECT_NE(page.find("{\"c\":\"\",\"f\":7,\"b\":0,\"m\":63,\"s\":1,\"d\":1,\"x\":1,\"h\":1,\"o\":1}"), std::string::npos) << page;
    // Row 3 was not sent; its cell comes from the double height in row 2 and differs only in d, 2
    // instead of 1.
    EXPECT_NE(page.find("{\"c\":\"\",\"f\":7,\"b\":0,\"m\":63,\"s\":1,\"d\":2,\"x\":1,\"h\":1,\"o\":1}"), std::string::npos) << page;
}

}  // namespace
