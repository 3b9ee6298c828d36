/*
 * Sends the guide verbs as JSON requests through a dispatcher to an epg::Store and compares the
 * whole reply text. Ingest and range work only after epgOpen has named the guide file; status
 * answers at any time. Each test has its own directory and store, and the store's clock is fixed,
 * so pruning gives the same result on each run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "epg/store.h"
#include "rpc/dispatcher.h"
#include "temp_dir.h"
#include "verbs.h"

namespace {

// The store's clock in seconds, and also the start of kOneEvent, so that event is still running
// and is not pruned.
constexpr int64_t kNow = 1700000000;

std::string ok(const std::string& result) { return "{\"id\":0,\"ok\":true,\"result\":" + result + "}"; }

std::string err(const std::string& code, const std::string& message) {
    return "{\"id\":0,\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

// Empty `params` leaves the member out, which is not the same request as one with an empty object.
std::string request(const std::string& verb, const std::string& params = "") {
    return "{\"method\":\"" + verb + "\"" + (params.empty() ? "" : ",\"params\":" + params) + "}";
}

class GuideVerbs : public ::testing::Test {
protected:
    GuideVerbs() { core::registerVerbs(d, store); }

    std::string call(const std::string& verb, const std::string& params = "") {
        return d.handle(request(verb, params));
    }
    std::string openParams() const { return "{\"file\":\"" + path + "\"}"; }

    // The order of these members matters: `path` is made from `dir`, and the store has to outlive
    // the dispatcher whose verbs were registered with it.
    kvtest::TempDir dir;
    std::string path = dir.file("guide.json");
    epg::Store store{[] { return kNow; }};
    rpc::Dispatcher d;
};

const std::string kOneEvent = "{\"c\":[{\"start\":1700000000,\"stop\":1700003600,\"title\":\"News\"}]}";

TEST_F(GuideVerbs, BeforeOpen) {
    // The ingest with a bad source still gets E_NOT_OPEN, so the open check comes before the
    // parameter checks.
    struct Case {
        std::string verb, params, reply;
    } cases[] = {
        {"epgStatus", "", ok("{\"channels\":0,\"events\":0,\"open\":false}")},
        {"epgIngest", "{\"events\":" + kOneEvent + "}", err("E_NOT_OPEN", "epgOpen first")},
        {"epgIngest", "{\"source\":\"bad\"}", err("E_NOT_OPEN", "epgOpen first")},
        {"epgRange", "", err("E_NOT_OPEN", "epgOpen first")},
        {"epgOpen", "", err("E_BAD_PARAMS", "'file' must be a non-empty string")},
        {"epgOpen", "{\"file\":\"\"}", err("E_BAD_PARAMS", "'file' must be a non-empty string")},
        {"epgOpen", "{\"file\":5}", err("E_BAD_PARAMS", "'file' must be a non-empty string")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.verb, c.params), c.reply) << c.verb << " " << c.params;
    // The refused epgOpen calls must not have opened the store either.
    EXPECT_FALSE(store.isOpen());
}

TEST_F(GuideVerbs, ChecksOnceOpen) {
    // A file that does not exist yet is no error: the store opens empty and reports loaded as
    // false.
    ASSERT_EQ(call("epgOpen", openParams()), ok("{\"channels\":0,\"events\":0,\"loaded\":false}"));
    // A source that is present must be valid, so null is refused and not taken as absent. Numbers
    // out of range, such as 1e300 or 9.1e15, get the same message as a wrong type. With both
    // bounds bad, `from` is reported first. An array for `events` counts as no events, and equal
    // bounds give an empty range.
    struct Case {
        std::string verb, params, reply;
    } cases[] = {
        {"epgIngest", "{\"source\":\"SD\",\"events\":" + kOneEvent + "}", err("E_BAD_PARAMS", "bad source")},
        {"epgIngest", "{\"source\":5}", err("E_BAD_PARAMS", "bad source")},
        {"epgIngest", "{\"source\":null}", err("E_BAD_PARAMS", "bad source")},
        {"epgIngest", "{\"source\":\"\"}", err("E_BAD_PARAMS", "bad source")},
        {"epgIngest", "{\"source\":\"sd\",\"now\":\"x\",\"events\":{}}", err("E_BAD_PARAMS", "'now' must be a number")},
        {"epgIngest", "{\"now\":1e300,\"events\":{}}", err("E_BAD_PARAMS", "'now' must be a number")},
        {"epgIngest", "{\"now\":null,\"events\":{}}", err("E_BAD_PARAMS", "'now' must be a number")},
        // now is only looked at when there are events to merge.
        {"epgIngest", "{\"now\":\"x\"}", ok("{\"added\":0,\"channels\":0,\"events\":0,\"saved\":true}")},
        {"epgIngest", "{\"now\":\"x\",\"events\":[]}", ok("{\"added\":0,\"channels\":0,\"events\":0,\"saved\":true}")},
        {"epgRange", "{\"to\":\"x\"}", err("E_BAD_PARAMS", "'from' must be a number")},
        {"epgRange", "{\"from\":1}", err("E_BAD_PARAMS", "'to' must be a number")},
        {"epgRange", "{\"from\":1,\"to\":9.1e15}", err("E_BAD_PARAMS", "'to' must be a number")},
        {"epgRange", "{\"from\":5,\"to\":5}", ok("{}")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.verb, c.params), c.reply) << c.verb << " " << c.params;
    // None of these wrote anything.
    EXPECT_FALSE(kvtest::exists(path));
}

TEST_F(GuideVerbs, IngestCreatesTheFileAndRangeReadsIt) {
    call("epgOpen", openParams());
    EXPECT_EQ(call("epgIngest", "{\"events\":" + kOneEvent + "}"),
              ok("{\"added\":1,\"channels\":1,\"events\":1,\"saved\":true}"));
    EXPECT_TRUE(kvtest::exists(path));
    // `added` counts this call and `events` the whole guide. Channel d has an empty list, so the
    // channel count stays at 1.
    EXPECT_EQ(call("epgIngest",
                   "{\"source\":\"sd\",\"now\":1700000000,\"events\":{\"c\":[{\"start\":1700003600,\"stop\":"
                   "1700007200,\"title\":\"Film\",\"genre\":4}],\"d\":[]}}"),
              ok("{\"added\":1,\"channels\":1,\"events\":2,\"saved\":true}"));
    // News stops at 1700003600, a tenth of a second after `from`, and Film starts at that moment,
    // before `to`, so both overlap the range. Missing desc and lang come back as "" and "eng".
    EXPECT_EQ(call("epgRange", "{\"from\":1700003599.9,\"to\":1700003601}"),
              ok("{\"c\":[{\"start\":1700000000,\"stop\":1700003600,\"title\":\"News\",\"desc\":\"\",\"lang\":\"eng\"},"
                 "{\"start\":1700003600,\"stop\":1700007200,\"title\":\"Film\",\"desc\":\"\",\"lang\":\"eng\","
                 "\"genre\":4,\"src\":\"sd\"}]}"));
    EXPECT_EQ(call("epgStatus"), ok("{\"channels\":1,\"events\":2,\"open\":true}"));
    // Opening the same path again reads back what the ingests saved, hence loaded is true with the
    // same counts.
    EXPECT_EQ(call("epgOpen", openParams()), ok("{\"channels\":1,\"events\":2,\"loaded\":true}"));
}

// Six hours before the clock is 1700000000 - 21600 = 1699978400, and the event stops one second
// earlier. It still counts as added although none remains.
TEST_F(GuideVerbs, IngestWithoutNowUsesTheStoreClock) {
    call("epgOpen", openParams());
    // Ended 6 h + 1 s before the clock: pruned as soon as it arrives.
    EXPECT_EQ(call("epgIngest", "{\"events\":{\"c\":[{\"start\":1699970000,\"stop\":1699978399,\"title\":\"Old\"}]}}"),
              ok("{\"added\":1,\"channels\":1,\"events\":0,\"saved\":true}"));
}

TEST_F(GuideVerbs, IngestWithoutEventsDoesNotSave) {
    // The parent directory does not exist, so the save that follows fails and reports false.
    call("epgOpen", "{\"file\":\"" + dir.file("missing/guide.json") + "\"}");
    EXPECT_EQ(call("epgIngest", "{\"events\":{}}"), ok("{\"added\":0,\"channels\":0,\"events\":0,\"saved\":false}"));
    // saved reports the last attempt, which a call without events does not repeat.
    ASSERT_EQ(::mkdir(dir.file("missing").c_str(), 0755), 0);
    // The directory exists by now and a save would work, so a reply of false and the absent file
    // show that none was tried.
    EXPECT_EQ(call("epgIngest", "{\"source\":\"sd\"}"), ok("{\"added\":0,\"channels\":0,\"events\":0,\"saved\":false}"));
    EXPECT_FALSE(kvtest::exists(dir.file("missing/guide.json")));
    // An empty events object is enough to cause a save, although it merges nothing.
    EXPECT_EQ(call("epgIngest", "{\"events\":{}}"), ok("{\"added\":0,\"channels\":0,\"events\":0,\"saved\":true}"));
}

}  // namespace
