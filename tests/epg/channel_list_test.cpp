/*
 * Checks how the channel lists of several sources become one ordered list and a plan of which
 * sources can tune a channel. The ordering helpers are called directly; the verbs are called with
 * JSON text through a dispatcher, which covers parameter checks and reply layout too. Sources
 * count in the order given: the first one with a key provides the channel, and a later one can
 * only lend it features. The merged channels are then sorted by family rank and, within a family,
 * by number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "epg/channel_list.h"
#include "epg/store.h"
#include "rpc/dispatcher.h"
#include "verbs.h"

namespace {

// Reduces a result to -1, 0 or 1, so the tables do not depend on its size: 5 gives 1 - 0 = 1.
int sign(int x) { return (x > 0) - (x < 0); }

TEST(NaturalOrder, Comparisons) {
    // Runs of digits compare by value, so a2b comes before a10b, 007 equals 7, and 1.10 follows
    // 1.9 because 10 is more than 9. The 24-digit row is beyond 64 bits, so a run cannot simply be
    // converted to an integer. "_" before "A" holds only if letters are folded to lower case, as
    // "_" lies between the two cases in ASCII. "\x80" after "a" needs bytes compared as unsigned.
    struct Case {
        std::string a, b;
        int expected;  // sign of naturalCompare(a, b)
    } cases[] = {
        {"2", "10", -1},      {"10", "10a", -1},   {"007", "7", 0},      {"BBC", "bbc", 0},
        {"-1", "1", -1},      {"", "1", -1},       {"", "", 0},          {"9", "9a", -1},
        {"09", "9a", -1},     {"9a", "10", -1},    {"0", "000", 0},      {"00", "1", -1},
        {"a", "1", 1},        {" ", "0", -1},      {"\xc3\xa9", "z", 1}, {"\x80", "a", 1},
        {"a2b", "a10b", -1},  {"a10b", "a10c", -1}, {"x01y", "x1y", 0},  {"100000000000000000000000", "99999999999999999999999", 1},
        {"1.10", "1.9", 1},   {"A", "b", -1},      {"_", "A", -1},       {"abc", "ab", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(epg::naturalCompare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign; a sort relies on that.
        EXPECT_EQ(sign(epg::naturalCompare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(FamilyRank, FromFamilyOrKeyPrefix) {
    // A family that is given decides alone, even an unknown one: cable-1 with family ip ranks -1,
    // not 2. Only an empty family falls back to the key, up to its first dash, so -cable has an
    // empty prefix and no rank. Case matters.
    struct Case {
        std::string key, family;
        int rank;
    } cases[] = {
        {"k", "terrestrial", 0}, {"k", "satellite", 1}, {"k", "cable", 2},        {"k", "atsc", 3},
        {"k", "ip", -1},         {"k", "Cable", -1},    {"satellite-123", "", 1}, {"cable", "", 2},
        {"atsc-1-2", "", 3},     {"cable-1", "ip", -1}, {"-cable", "", -1},       {"", "", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(epg::familyRank({c.key, "", false, c.family}), c.rank) << c.key << "/" << c.family;
}

class ChannelVerbs : public ::testing::Test {
protected:
    ChannelVerbs() { core::registerVerbs(d, store); }

    // The result text of a call, or "code: message" of an error.
    std::string call(const std::string& verb, const std::string& params) {
        std::string reply = d.handle("{\"method\":\"" + verb + "\",\"params\":" + params + "}");
        const std::string okPrefix = "{\"id\":0,\"ok\":true,\"result\":";
        // Cuts off the prefix and the one closing brace of the envelope, which leaves the bare
        // result.
        if (reply.rfind(okPrefix, 0) == 0) return reply.substr(okPrefix.size(), reply.size() - okPrefix.size() - 1);
        json::Value v = json::parse(reply);
        return v.get("error").get("code").string + ": " + v.get("error").get("message").string;
    }

    // Declared before the dispatcher, so it is destroyed after the verbs that were registered with
    // it. Its clock stands at 0.
    epg::Store store{[] { return int64_t{0}; }};
    rpc::Dispatcher d;
};

TEST_F(ChannelVerbs, ListMergesByKeyAndNamesTheFeatureSource) {
    // K has no features in source 0, so the first later source that has them, 1, is named, not 2.
    // L has its own and names none. The "yes" of M is not true, so source 2 lends them. `index` is
    // the position within the providing source, not in the merged list: N is third in source 1 and
    // gets 2.
    EXPECT_EQ(call("listChannels",
                   "{\"sources\":["
                   "{\"id\":\"a\",\"channels\":[{\"key\":\"K\",\"number\":\"1\"},{\"key\":\"L\",\"number\":\"2\","
                   "\"features\":true},{\"key\":\"M\",\"number\":\"3\",\"features\":\"yes\"}]},"
                   "{\"id\":\"b\",\"channels\":[{\"key\":\"K\",\"features\":true},{\"key\":\"L\",\"features\":true},"
                   "{\"key\":\"N\",\"number\":\"4\"}]},"
                   "{\"id\":\"c\",\"channels\":[{\"key\":\"K\",\"features\":true},{\"key\":\"M\",\"features\":true}]}]}"),
              "{\"channels\":[{\"key\":\"K\",\"source\":0,\"index\":0,\"featuresFrom\":1},"
              "{\"key\":\"L\",\"source\":0,\"index\":1},"
              "{\"key\":\"M\",\"source\":0,\"index\":2,\"featuresFrom\":2},"
              "{\"key\":\"N\",\"source\":1,\"index\":2}]}");
    EXPECT_EQ(call("listChannels", "{\"sources\":[]}"), "{\"channels\":[]}");
}

// In the first call satellite-123 has no family and is ranked by its key; it ties with s1 and
// stays behind it. In the second, 9 and 09 tie, then come 9a and 10.
TEST_F(ChannelVerbs, ListOrdersByFamilyThenNumber) {
    // Family order: unranked first, then terrestrial, satellite, cable, atsc.
    EXPECT_EQ(call("listChannels",
                   "{\"sources\":[{\"id\":\"s\",\"channels\":["
                   "{\"key\":\"c1\",\"family\":\"cable\"},{\"key\":\"s1\",\"family\":\"satellite\"},"
                   "{\"key\":\"t1\",\"family\":\"terrestrial\"},{\"key\":\"a1\",\"family\":\"atsc\"},"
                   "{\"key\":\"i1\",\"family\":\"ip\"},{\"key\":\"satellite-123\"}]}]}"),
              "{\"channels\":[{\"key\":\"i1\",\"source\":0,\"index\":4},{\"key\":\"t1\",\"source\":0,\"index\":2},"
              "{\"key\":\"s1\",\"source\":0,\"index\":1},{\"key\":\"satellite-123\",\"source\":0,\"index\":5},"
              "{\"key\":\"c1\",\"source\":0,\"index\":0},{\"key\":\"a1\",\"source\":0,\"index\":3}]}");
    // Within a family: natural order, equal numbers keep their merge order;
    // the providing source's number counts, not a later copy's.
    EXPECT_EQ(call("listChannels",
                   "{\"sources\":[{\"id\":\"s\",\"channels\":["
                   "{\"key\":\"ten\",\"number\":\"10\"},{\"key\":\"nine\",\"number\":\"9\"},"
                   "{\"key\":\"nineA\",\"number\":\"9a\"},{\"key\":\"zeroNine\",\"number\":\"09\"}]},"
                   "{\"id\":\"t\",\"channels\":[{\"key\":\"ten\",\"number\":\"1\"}]}]}"),
              "{\"channels\":[{\"key\":\"nine\",\"source\":0,\"index\":1},{\"key\":\"zeroNine\",\"source\":0,\"index\":3},"
              "{\"key\":\"nineA\",\"source\":0,\"index\":2},{\"key\":\"ten\",\"source\":0,\"index\":0}]}");
}

TEST_F(ChannelVerbs, TunerPlanSkipsSourcesThatFailedCalibration) {
    auto plan = [&](const std::string& channel, const std::string& calibrations) {
        return call("tunerPlan", "{\"channel\":\"" + channel + "\",\"sources\":" + calibrations + "}");
    };
    // Only source two is skipped. "Failed" with a capital, a calibration that is not a string and
    // a missing one all leave a source in the plan. Source six drops out because its key is a
    // lower-case k.
    const std::string three =
        "[{\"id\":\"one\",\"channels\":[{\"key\":\"K\"}]},"
        "{\"id\":\"two\",\"calibration\":\"failed: no lock\",\"channels\":[{\"key\":\"X\"},{\"key\":\"K\"}]},"
        "{\"id\":\"three\",\"calibration\":\"ok\",\"channels\":[{\"key\":\"K\"}]},"
        "{\"id\":\"four\",\"calibration\":\"Failed\",\"channels\":[{\"key\":\"K\"}]},"
        "{\"id\":\"five\",\"calibration\":5,\"channels\":[{\"key\":\"K\"}]},"
        "{\"id\":\"six\",\"channels\":[{\"key\":\"k\"}]}]";
    EXPECT_EQ(plan("K", three), "{\"candidates\":[\"one\",\"three\",\"four\",\"five\"]}");
    // X is listed, but only by the source that failed, so the plan is empty without being an
    // error. Y is listed nowhere, and that is the error.
    EXPECT_EQ(plan("X", three), "{\"candidates\":[]}");
    EXPECT_EQ(plan("Y", three), "E_UNKNOWN_CHANNEL: unknown channel Y");
    EXPECT_EQ(plan("Y", "[]"), "E_UNKNOWN_CHANNEL: unknown channel Y");
}

TEST_F(ChannelVerbs, SourceErrors) {
    // The id is checked before the channels, which lets the message about channels name its
    // source. Checking goes source by source: with a bad key in the first source and a 7 as the
    // second, the key is reported.
    struct Case {
        std::string params, error;
    } cases[] = {
        {"{}", "E_BAD_PARAMS: 'sources' must be an array"},
        {"{\"sources\":{}}", "E_BAD_PARAMS: 'sources' must be an array"},
        {"{\"sources\":[5]}", "E_BAD_PARAMS: each source must be an object"},
        {"{\"sources\":[{\"channels\":[]}]}", "E_BAD_PARAMS: 'id' must be a non-empty string"},
        {"{\"sources\":[{\"id\":\"\",\"channels\":[]}]}", "E_BAD_PARAMS: 'id' must be a non-empty string"},
        {"{\"sources\":[{\"id\":\"tuner1\",\"channels\":{}},{\"id\":\"ok\",\"channels\":[]}]}",
         "E_BAD_PARAMS: source tuner1: 'channels' must be an array"},
        {"{\"sources\":[{\"id\":\"tuner1\"}]}", "E_BAD_PARAMS: source tuner1: 'channels' must be an array"},
        {"{\"sources\":[{\"id\":\"a\",\"channels\":[{\"key\":\"K\"},\"K\"]}]}",
         "E_BAD_PARAMS: 'key' must be a non-empty string"},
        {"{\"sources\":[{\"id\":\"a\",\"channels\":[{\"key\":7}]}]}", "E_BAD_PARAMS: 'key' must be a non-empty string"},
        // The first offending element is reported.
        {"{\"sources\":[{\"id\":\"a\",\"channels\":[{}]},7]}", "E_BAD_PARAMS: 'key' must be a non-empty string"},
        {"{\"sources\":[{\"id\":\"a\",\"channels\":[]},{\"id\":\"b\",\"channels\":null},{}]}",
         "E_BAD_PARAMS: source b: 'channels' must be an array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("listChannels", c.params), c.error) << c.params;
        // tunerPlan reads the same sources, after its channel.
        std::string withChannel = "{\"channel\":\"K\"," + c.params.substr(1);
        // Dropping the opening brace of "{}" would leave a comma before the closing one, which is
        // not valid JSON.
        if (c.params == "{}") withChannel = "{\"channel\":\"K\"}";
        EXPECT_EQ(call("tunerPlan", withChannel), c.error) << withChannel;
    }
    // Both parameters are wrong here; the message shows that the channel is checked first.
    EXPECT_EQ(call("tunerPlan", "{\"sources\":5}"), "E_BAD_PARAMS: 'channel' must be a non-empty string");
    EXPECT_EQ(call("tunerPlan", "{\"channel\":\"\",\"sources\":[]}"),
              "E_BAD_PARAMS: 'channel' must be a non-empty string");
}

}  // namespace
