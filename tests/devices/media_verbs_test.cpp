/*
 * Sends media items through `dlnaPn` and programme events through `channelMeta`, which answer with
 * one entry per item or channel, and compares the exact replies. A malformed entry refuses the
 * whole request with a message that gives its position. `dlnaSourceInfo` has a constant reply.
 * `isoTime` is called directly for the bounds of the years that `channelMeta` reports as an error
 * when an event crosses them.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/channel_meta.h"
#include "verb_fixture.h"

namespace {

using devtest::bad;
using devtest::ok;

// The height decides as much as the codec: MPEG-2 gets its name at 576 and 288 but not at 480 or
// without a height, and AVC is SD at 576, HD at 720 and 1152, and nothing at 2160.
TEST(Dlna, ProfileNames) {
    devtest::Verbs v;
    const std::string avc = "\"container\":\"ts\",\"videoCodec\":\"AVC\",\"audioCodec\":\"AAC\",\"h264Profile\":\"main\",\"aacProfile\":\"lc\"";
    // The container is compared as written, so `TS` gives no name, while the codec is normalised
    // first: `MPEG-2 V\xC4\xB0DEO` is read as `mpeg2video`. That literal is split before `DEO`
    // because D and E are hex digits and would join the escape.
    struct Case {
        std::string item;
        const char* pn;  // null for none
    } cases[] = {
        {"\"container\":\"ts\",\"videoCodec\":\"MPEG-2\",\"height\":576", "MPEG_TS_SD_EU_ISO"},
        {"\"container\":\"ts\",\"videoCodec\":\"MPEG-2 Video\",\"height\":288", "MPEG_TS_SD_EU_ISO"},
        {"\"container\":\"ts\",\"videoCodec\":\"mpeg2\",\"height\":480", nullptr},
        {"\"container\":\"TS\",\"videoCodec\":\"MPEG-2\",\"height\":576", nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"MPEG-2\"", nullptr},
        {avc + ",\"height\":720", "AVC_TS_MP_HD_AAC_MULT5_ISO"},
        {avc + ",\"height\":576", "AVC_TS_MP_SD_AAC_MULT5_ISO"},
        {avc + ",\"height\":1152", "AVC_TS_MP_HD_AAC_MULT5_ISO"},
        {avc + ",\"height\":2160", nullptr},
        {avc, nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"H.264\",\"audioCodec\":\"aac\",\"h264Profile\":\"Main\",\"aacProfile\":\"lc\",\"height\":720",
         nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"h264\",\"audioCodec\":\"mp4a\",\"h264Profile\":\"main\",\"aacProfile\":\"lc\",\"height\":720",
         nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"h264\",\"audioCodec\":\"AAC-LATM\",\"h264Profile\":\"main\",\"aacProfile\":\"lc\",\"height\":720",
         nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"h.265\",\"height\":576", nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"--\",\"height\":576", nullptr},
        {"\"container\":\"ts\",\"videoCodec\":\"\",\"height\":576", nullptr},
        {"\"container\":\"\",\"videoCodec\":\"MPEG-2\",\"height\":576", nullptr},
        {"\"videoCodec\":\"MPEG-2\",\"height\":576", nullptr},
        // Normalisation keeps letters and digits only, and reads two
        // non-ASCII letters as ASCII.
        {"\"container\":\"ts\",\"videoCodec\":\"MPEG-2 V\xC4\xB0" "DEO\",\"height\":576", "MPEG_TS_SD_EU_ISO"},
        {"\"container\":\"ts\",\"videoCodec\":\"MPEG-2 \xE2\x84\xAA\",\"height\":576", nullptr},  // mpeg2k
        {"\"container\":\"ts\",\"videoCodec\":\"\xC3\xA9mpeg-2\",\"height\":576", "MPEG_TS_SD_EU_ISO"},
    };
    // A missing name is a bare JSON `null`, a found one a quoted string. The pointer is tested
    // first because `std::string` must not be built from a null pointer.
    for (const auto& c : cases)
        EXPECT_EQ(v.call("dlnaPn", "{\"items\":[{" + c.item + "}]}"),
                  ok(std::string("{\"pns\":[") + (c.pn ? "\"" + std::string(c.pn) + "\"" : "null") + "]}"))
            << c.item;
}

// Fields are checked in a fixed order: with `audioCodec` written first and both wrong, the message
// names `container`. Unknown fields such as `x` are ignored, and good items do not save a request
// with a bad one.
TEST(Dlna, Params) {
    devtest::Verbs v;
    struct Case {
        std::string params, reply;
    } cases[] = {
        {"{}", bad("'items' must be an array")},
        {"{\"items\":[]}", ok("{\"pns\":[]}")},
        {"{\"items\":[5]}", bad("'items[0]' must be an object")},
        {"{\"items\":[{},{\"audioCodec\":1,\"container\":2}]}", bad("'items[1].container' must be a string")},
        {"{\"items\":[{},{\"audioCodec\":1}]}", bad("'items[1].audioCodec' must be a string")},
        {"{\"items\":[{\"aacProfile\":null}]}", bad("'items[0].aacProfile' must be a string")},
        {"{\"items\":[{\"height\":\"720\"}]}", bad("'items[0].height' must be a number")},
        {"{\"items\":[{\"videoCodec\":\"mpeg2\",\"container\":\"ts\",\"height\":576},{\"x\":1},7]}", bad("'items[2]' must be an object")},
    };
    for (const auto& c : cases) EXPECT_EQ(v.call("dlnaPn", c.params), c.reply) << c.params;
    std::string many = "[";
    // The bound is inclusive, so this makes 10001 items, one over the limit.
    for (int i = 0; i <= 10000; ++i) many += i ? ",{}" : "{}";
    EXPECT_EQ(v.call("dlnaPn", "{\"items\":" + many + "]}"), bad("'items' holds more than 10000 items"));
    const std::string source = ok(
        "{\"source\":\"http-get:*:video/mp2t:DLNA.ORG_PN=MPEG_TS_SD_EU_ISO,http-get:*:video/mp4:*,http-get:*:video/x-matroska:*,"
        "http-get:*:video/mp2t:*,http-get:*:video/mpeg:*,http-get:*:audio/mpeg:*,http-get:*:audio/mp4:*,http-get:*:audio/flac:*,"
        "http-get:*:image/jpeg:*,http-get:*:image/png:*\"}");
    EXPECT_EQ(v.call("dlnaSourceInfo"), source);
    // The reply is the same with an `items` that `dlnaPn` would refuse: the parameters have no
    // effect.
    EXPECT_EQ(v.call("dlnaSourceInfo", "{\"items\":5}"), source);
}

// Seconds are cut, not rounded: 1700000000.9 still ends in `:20`. The range is decided on whole
// milliseconds, so -0.0004 counts as 0 while -0.001 is already before 1970. The dates in 2000 and
// 2100 cover the century rule: 2000 has a 29 February and 2100 has none.
TEST(ChannelMeta, IsoTime) {
    struct Case {
        double t;
        const char* text;  // null: outside the years 1970 to 9999
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1700000000.9, "2023-11-14T22:13:20Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {253402300799.999, "9999-12-31T23:59:59Z"},
        {253402300800, nullptr},
        {951782400, "2000-02-29T00:00:00Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {-0.0004, "1970-01-01T00:00:00Z"},  // truncates to 0 ms
        {-0.001, nullptr},
        {1e12, nullptr},
        {1e300, nullptr},  // beyond any integer: refused before converting
        {-1e300, nullptr},
    };
    for (const auto& c : cases) {
        auto text = devices::isoTime(c.t);
        // `value_or` makes a missing time fail as a readable mismatch instead of reading an empty
        // optional.
        if (c.text)
            EXPECT_EQ(text.value_or("(none)"), c.text) << c.t;
        else
            EXPECT_FALSE(text) << c.t;
    }
}

// The times are text pasted in as JSON numbers, so a case can write `1e300` as it is. `extra` must
// bring its own leading comma, and the title is not escaped.
std::string event(const std::string& start, const std::string& stop, const std::string& title, const std::string& extra = "") {
    return "{\"start\":" + start + ",\"stop\":" + stop + ",\"title\":\"" + title + "\",\"desc\":\"\"" + extra + "}";
}

// The first event in the list with start <= now < stop is chosen. The shape is checked for the
// whole list, but the years only for the event that is reported: at 100, an event from 200 to 1e12
// passes and one from -5 to 300 does not. An empty title gives `{}` even with a stop of 1e300.
TEST(ChannelMeta, ChoosesTheEventOnAir) {
    devtest::Verbs v;
    // 100 and 200 seconds print as 00:01:40 and 00:03:20. There is no `description` because
    // `event` sends an empty `desc`.
    const std::string b = "{\"programTitle\":\"B\",\"start\":\"1970-01-01T00:01:40Z\",\"end\":\"1970-01-01T00:03:20Z\"}";
    // In the "description" case now is 1.5 and the first event starts at 1.9, so the comparison
    // must use the fractions: cut to seconds, both would be 1 and that event would be chosen. The
    // second event is locked yet shown, so the flag without the placeholder title hides nothing.
    struct Case {
        std::string name, params, reply;
    } cases[] = {
        {"none", "{\"now\":100,\"channels\":[]}", ok("{\"meta\":[]}")},
        {"empty channel", "{\"now\":100,\"channels\":[[]]}", ok("{\"meta\":[{}]}")},
        {"stop exclusive, start inclusive", "{\"now\":100,\"channels\":[[" + event("0", "100", "A") + "," + event("100", "200", "B") + "]]}",
         ok("{\"meta\":[" + b + "]}")},
        {"first of overlapping", "{\"now\":150,\"channels\":[[" + event("100", "200", "B") + "," + event("120", "180", "C") + "]]}",
         ok("{\"meta\":[" + b + "]}")},
        {"description", "{\"now\":1.5,\"channels\":[[{\"start\":1.9,\"stop\":2,\"title\":\"x\",\"desc\":\"\"},{\"start\":0.5,\"stop\":1e9,"
                        "\"title\":\"News\",\"desc\":\"Today\",\"locked\":true}]]}",
         ok("{\"meta\":[{\"programTitle\":\"News\",\"description\":\"Today\",\"start\":\"1970-01-01T00:00:00Z\",\"end\":"
            "\"2001-09-09T01:46:40Z\"}]}")},
        {"locked placeholder", "{\"now\":100,\"channels\":[[" + event("0", "200", "Locked programme", ",\"locked\":true") + "]]}",
         ok("{\"meta\":[{}]}")},
        {"the title alone is no lock", "{\"now\":100,\"channels\":[[" + event("0", "200", "Locked programme") + "]]}",
         ok("{\"meta\":[{\"programTitle\":\"Locked programme\",\"start\":\"1970-01-01T00:00:00Z\",\"end\":\"1970-01-01T00:03:20Z\"}]}")},
        {"empty title", "{\"now\":100,\"channels\":[[" + event("0", "1e300", "") + "]]}", ok("{\"meta\":[{}]}")},
        {"out of range", "{\"now\":100,\"channels\":[[" + event("0", "1e12", "A") + "]]}",
         bad("'channels[0][0]' starts or ends outside the years 1970 to 9999")},
        {"out of range but not on air", "{\"now\":100,\"channels\":[[" + event("200", "1e12", "A") + "],[" + event("-5", "300", "A") + "]]}",
         bad("'channels[1][0]' starts or ends outside the years 1970 to 9999")},
        {"huge times", "{\"now\":1e299,\"channels\":[[" + event("-1e300", "1e300", "A") + "]]}",
         bad("'channels[0][0]' starts or ends outside the years 1970 to 9999")},
        {"checks go on after the chosen event", "{\"now\":100,\"channels\":[[" + event("0", "200", "A") + ",{\"start\":0}]]}",
         bad("'channels[0][1]' must be {start, stop, title, desc, locked?: true}")},
        {"a later channel fails the request", "{\"now\":100,\"channels\":[[],5]}", bad("'channels[1]' must be an array")},
        {"locked false", "{\"now\":100,\"channels\":[[" + event("0", "200", "A", ",\"locked\":false") + "]]}",
         bad("'channels[0][0]' must be {start, stop, title, desc, locked?: true}")},
        {"locked 1", "{\"now\":100,\"channels\":[[" + event("0", "200", "A", ",\"locked\":1") + "]]}",
         bad("'channels[0][0]' must be {start, stop, title, desc, locked?: true}")},
        {"missing desc", "{\"now\":100,\"channels\":[[{},{},{\"start\":0,\"stop\":1,\"title\":\"t\"}]]}",
         bad("'channels[0][0]' must be {start, stop, title, desc, locked?: true}")},
        {"now a string", "{\"now\":\"100\",\"channels\":[]}", bad("'now' must be a number")},
        {"channels missing", "{\"now\":100}", bad("'channels' must be an array")},
        {"channel an object", "{\"now\":100,\"channels\":[{}]}", bad("'channels[0]' must be an array")},
    };
    for (const auto& c : cases) EXPECT_EQ(v.call("channelMeta", c.params), c.reply) << c.name;
    std::string many = "[";
    for (int i = 0; i <= 10000; ++i) many += i ? ",[]" : "[]";
    EXPECT_EQ(v.call("channelMeta", "{\"now\":1,\"channels\":" + many + "]}"), bad("'channels' holds more than 10000 channels"));
}

}  // namespace
