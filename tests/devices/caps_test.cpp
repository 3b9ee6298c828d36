/*
 * Tests the browserCaps verb, which turns what a browser reports about itself, an optional profile
 * id, optional playback test results and a list of overrides into one capability record. The first
 * test covers refused parameters and the inputs that give no record; the second compares complete
 * records. Requests are assembled from JSON fragments by a small helper, and replies are compared
 * as exact text, so the order of members and the absence of optional ones are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "verb_fixture.h"

namespace {

using devtest::bad;
using devtest::ok;

// This is a bare member without enclosing braces, so a case can append further report members
// after a comma. The one AAC entry, mp4a.40.2, is enough for both aac and heaac to appear in the
// expected audio list.
const std::string kAvcAac = "\"types\":{\"avc1.64001F\":true,\"mp4a.40.2\":true}";
// Besides being the plain result, this serves as the expected record wherever a test result or an
// override must leave the capabilities unchanged.
const std::string kH264Caps =  // what kAvcAac with mse reports at 1080 lines
    "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}";

// Builds the parameters from the members of the report and the members that follow it. Passing the
// second argument replaces the default, so a case that gives a profile or test must also spell out
// its overrides, unless their absence is the point. Neither argument may end in a comma, and the
// second may not be empty, or the JSON would be malformed.
std::string call(const std::string& report, const std::string& rest = "\"overrides\":[]") {
    return "{\"report\":{" + report + "}," + rest + "}";
}

// Checks that a request with several faults is answered for one particular fault. Report members
// are checked in a fixed order, not in the order they are written: with types and hls both wrong,
// the reply names hls although types comes first. A missing report, overrides list or results list
// gets the same message as one of the wrong type, while profile and test may be left out. Indexes
// in the messages count from zero, so a bad second result is reported as results[1].
TEST(BrowserCaps, Params) {
    devtest::Verbs v;
    // Each reply is the complete expected answer. The last two rows are successes with null caps:
    // a type reported as false does not count, nor does vp9, and an unknown profile id adds
    // nothing and is no error.
    struct Case {
        std::string params, reply;
    } cases[] = {
        {"{\"overrides\":[]}", bad("'report' must be an object")},
        {"{\"report\":{}}", bad("'overrides' must be an array")},
        {call("\"hls\":1"), bad("'report.hls' must be a boolean")},
        {call("\"mse\":null"), bad("'report.mse' must be a boolean")},
        {call("\"hls\":true,\"screenHeight\":\"1080\""), bad("'report.screenHeight' must be a number")},
        {call("\"devicePixelRatio\":true"), bad("'report.devicePixelRatio' must be a number")},
        {call("\"types\":{\"avc1.4d\":1}"), bad("'report.types' must be an object of booleans")},
        {call("\"types\":[]"), bad("'report.types' must be an object of booleans")},
        {call("\"decoding\":{\"720\":{\"smooth\":\"yes\"}}"), bad("'report.decoding' must be an object of {supported, smooth}")},
        {call("\"decoding\":{\"720\":true}"), bad("'report.decoding' must be an object of {supported, smooth}")},
        // The report first, in the order of its members, then the rest.
        {call("\"types\":5,\"hls\":5", "\"profile\":5"), bad("'report.hls' must be a boolean")},
        {call("", "\"profile\":5,\"overrides\":5"), bad("'profile' must be a string")},
        {call("", "\"test\":[],\"overrides\":[]"), bad("'test' must be an object")},
        {call("", "\"test\":{\"preflight\":1},\"overrides\":[]"), bad("'test.preflight' must be a boolean")},
        {call("", "\"test\":{},\"overrides\":[]"), bad("'test.results' must be an array")},
        {call("", "\"test\":{\"results\":[{\"clip\":\"a\",\"answer\":\"yes\",\"frames\":{\"dropped\":0,\"total\":1}},"
                  "{\"clip\":\"a\",\"answer\":\"yes\",\"frames\":{\"dropped\":0}}]},\"overrides\":[]"),
         bad("'test.results[1]' must be {clip, answer, frames: {dropped, total}}")},
        {call("", "\"overrides\":[{\"codec\":\"h264\"},{\"codec\":\"h264\",\"maxHeight\":\"720\"}]"),
         bad("'overrides[1]' must be {codec, maxHeight?, interlaced?}")},
        {call("", "\"overrides\":[{\"codec\":\"h264\",\"interlaced\":0}]"), bad("'overrides[0]' must be {codec, maxHeight?, interlaced?}")},
        {call("", "\"overrides\":[{}]"), bad("'overrides[0]' must be {codec, maxHeight?, interlaced?}")},
        // Nothing reported and no profile: no record, and tests and
        // overrides are not looked at beyond their checks.
        {call(""), ok("{\"caps\":null}")},
        {call("\"types\":{\"avc1.64001F\":false,\"vp9\":true}", "\"profile\":\"nosuch\",\"overrides\":[{\"codec\":\"x\"}]"),
         ok("{\"caps\":null}")},
    };
    for (const auto& c : cases) EXPECT_EQ(v.call("browserCaps", c.params), c.reply) << c.params;
    // The array is left unclosed here because both uses below append the closing bracket
    // themselves.
    std::string many = "[";
    // The loop runs to 10000 inclusive and so writes 10001 entries, one more than the limit.
    for (int i = 0; i <= 10000; ++i) many += (i ? ",{\"codec\":\"a\"}" : "{\"codec\":\"a\"}");
    // The entries are well-formed overrides, so only their number can be the reason for the
    // refusal.
    EXPECT_EQ(v.call("browserCaps", call("", "\"overrides\":" + many + "]")), bad("'overrides' holds more than 10000 overrides"));
    // The same entries lack clip, answer and frames and would be refused as results, yet the reply
    // names the count. The size is therefore checked before the entries are.
    EXPECT_EQ(v.call("browserCaps", call("", "\"test\":{\"results\":" + many + "]},\"overrides\":[]")),
              bad("'test.results' holds more than 10000 results"));
}

// Follows a record through its stages. The profile or report gives the starting point, test
// results may then add or limit abilities, and overrides only take away. For the height, the
// screen lines times the pixel ratio are used when no decoding data is given: 800 x 2 = 1600
// allows 1080, 800 x 1 allows 720, and 700 drops to 576. A non-empty decoding member takes
// precedence over the screen, so a 2000-line screen with only 720 confirmed gives 720, and an
// entry without smooth does not count.
TEST(BrowserCaps, FromReportsProfilesTestsAndOverrides) {
    devtest::Verbs v;
    // One dropped frame in 100 is few enough to pass, while a case below shows that 5 in 100 is
    // not. Passing this clip alone makes h264 interlaced with a limit of 576; passing i1080 as
    // well removes that limit.
    const std::string i576yes = "{\"clip\":\"i576\",\"answer\":\"yes\",\"frames\":{\"dropped\":1,\"total\":100}}";
    // Clips follow different rules. The interlaced i576 clip needs the answer "yes", whereas ac3
    // passes with "auto" and no frames counted. With preflight set, a failed clip also lowers the
    // result: p720 limits h264 to 576, i1080 limits it to 720, and ac3 removes both ac3 and eac3,
    // and maxChannels with them. An override with only a codec removes that codec, and interlaced
    // true acts the same way. With interlaced false only the interlaced ability goes, and a height
    // beside it is ignored. Of several heights the lowest holds, so 480 and 900 give 480.
    struct Case {
        std::string name, params, caps;
    } cases[] = {
        {"screen 800 x 2", call(kAvcAac + ",\"mse\":true,\"screenHeight\":800,\"devicePixelRatio\":2"), kH264Caps},
        {"screen 800 x 1", call(kAvcAac + ",\"mse\":true,\"screenHeight\":800,\"devicePixelRatio\":1"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":720,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"screen 700", call(kAvcAac + ",\"mse\":true,\"screenHeight\":700"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":576,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"decoding 720 whatever the screen",
         call(kAvcAac + ",\"mse\":true,\"screenHeight\":2000,\"decoding\":{\"720\":{\"supported\":true,\"smooth\":true}}"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":720,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"decoding 1080 without smooth", call(kAvcAac + ",\"mse\":true,\"decoding\":{\"1080\":{\"supported\":true}}"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":576,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"empty decoding counts as none", call(kAvcAac + ",\"mse\":true,\"decoding\":{}"), kH264Caps},
        {"hevc only", call("\"types\":{\"hvc1.1.6.L93.B0\":true},\"hls\":false,\"mse\":false"),
         "{\"containers\":[\"hls\"],\"video\":{\"hevc\":{\"maxHeight\":1080}},\"audio\":[]}"},
        {"audio only", call("\"types\":{\"ec-3\":true},\"mse\":true"),
         "{\"containers\":[\"hls\"],\"video\":{},\"audio\":[\"eac3\"],\"maxChannels\":6}"},
        {"names are case-folded", call("\"types\":{\"AVC3.42E01E\":true,\"MP4A.40.29\":true,\"AC-3\":true},\"hls\":true"),
         "{\"containers\":[\"hls\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\",\"ac3\"],"
         "\"maxChannels\":6}"},
        {"profile alone", call("", "\"profile\":\"safari-ios\",\"overrides\":[]"),
         "{\"containers\":[\"hls\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false},\"hevc\":{\"maxHeight\":1080}},"
         "\"audio\":[\"aac\",\"heaac\",\"ac3\",\"eac3\"],\"maxChannels\":6}"},
        {"profile capped by the report",
         call("\"types\":{\"avc1.42E01E\":true},\"decoding\":{\"720\":{\"supported\":true,\"smooth\":true}}",
              "\"profile\":\"chrome-android\",\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":720,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"profile hevc when reported",
         call("\"types\":{\"avc1.42E01E\":true,\"hev1.1.6.L93.B0\":true},\"decoding\":{\"720\":{\"supported\":true,\"smooth\":true}}",
              "\"profile\":\"chrome-android\",\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":720,\"interlaced\":false},\"hevc\":{\"maxHeight\":720}},"
         "\"audio\":[\"aac\",\"heaac\"]}"},
        {"level 4.1 and reported ac3", call("\"types\":{\"ac-3\":true}", "\"profile\":\"silk-firetv\",\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false}},"
         "\"audio\":[\"aac\",\"heaac\",\"ac3\"],\"maxChannels\":6}"},
        {"interlaced tv profile", call("", "\"profile\":\"lg-webos-tv\",\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":true},\"hevc\":{\"maxHeight\":1080}},"
         "\"audio\":[\"aac\",\"heaac\",\"ac3\",\"eac3\"],\"maxChannels\":6}"},
        {"unknown profile falls back on the report", call(kAvcAac + ",\"mse\":true", "\"profile\":\"nosuch\",\"overrides\":[]"), kH264Caps},
        // Tests.
        {"i576 passes", call(kAvcAac + ",\"mse\":true", "\"test\":{\"results\":[" + i576yes + "]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":true,\"interlacedMaxHeight\":576}},"
         "\"audio\":[\"aac\",\"heaac\"]}"},
        {"5 of 100 dropped is too many",
         call(kAvcAac + ",\"mse\":true",
              "\"test\":{\"results\":[{\"clip\":\"i576\",\"answer\":\"yes\",\"frames\":{\"dropped\":5,\"total\":100}}]},\"overrides\":[]"),
         kH264Caps},
        {"auto does not count for interlaced clips",
         call(kAvcAac + ",\"mse\":true",
              "\"test\":{\"results\":[{\"clip\":\"i576\",\"answer\":\"auto\",\"frames\":{\"dropped\":0,\"total\":100}}]},\"overrides\":[]"),
         kH264Caps},
        {"the first result of a clip decides",
         call(kAvcAac + ",\"mse\":true",
              "\"test\":{\"results\":[{\"clip\":\"i1080\",\"answer\":\"no\",\"frames\":{\"dropped\":0,\"total\":0}}," + i576yes +
                  ",{\"clip\":\"i1080\",\"answer\":\"yes\",\"frames\":{\"dropped\":0,\"total\":9}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":true,\"interlacedMaxHeight\":576}},"
         "\"audio\":[\"aac\",\"heaac\"]}"},
        {"i1080 passes", call(kAvcAac + ",\"mse\":true",
                              "\"test\":{\"results\":[" + i576yes +
                                  ",{\"clip\":\"i1080\",\"answer\":\"yes\",\"frames\":{\"dropped\":0,\"total\":9}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":true}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"ac3 passes with auto and no frames",
         call(kAvcAac + ",\"mse\":true",
              "\"test\":{\"results\":[{\"clip\":\"ac3\",\"answer\":\"auto\",\"frames\":{\"dropped\":0,\"total\":0}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\",\"ac3\"],"
         "\"maxChannels\":6}"},
        {"preflight p720 failed", call(kAvcAac + ",\"mse\":true",
                                       "\"test\":{\"preflight\":true,\"results\":[{\"clip\":\"p720\",\"answer\":\"no\",\"frames\":"
                                       "{\"dropped\":0,\"total\":0}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":576,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"preflight i1080 failed", call(kAvcAac + ",\"mse\":true",
                                        "\"test\":{\"preflight\":true,\"results\":[{\"clip\":\"i1080\",\"answer\":\"failed\",\"frames\":"
                                        "{\"dropped\":0,\"total\":0}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":720,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"preflight ac3 failed", call("", "\"profile\":\"safari-ios\",\"test\":{\"preflight\":true,\"results\":[{\"clip\":\"ac3\","
                                          "\"answer\":\"failed\",\"frames\":{\"dropped\":0,\"total\":0}}]},\"overrides\":[]"),
         "{\"containers\":[\"hls\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false},\"hevc\":{\"maxHeight\":1080}},"
         "\"audio\":[\"aac\",\"heaac\"]}"},
        {"no preflight, no overrides from tests", call(kAvcAac + ",\"mse\":true",
                                                       "\"test\":{\"results\":[{\"clip\":\"p720\",\"answer\":\"no\",\"frames\":"
                                                       "{\"dropped\":0,\"total\":0}}]},\"overrides\":[]"),
         kH264Caps},
        // Overrides.
        {"remove a video codec", call("", "\"profile\":\"safari-ios\",\"overrides\":[{\"codec\":\"hevc\"}]"),
         "{\"containers\":[\"hls\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false}},"
         "\"audio\":[\"aac\",\"heaac\",\"ac3\",\"eac3\"],\"maxChannels\":6}"},
        {"cap a height", call(kAvcAac + ",\"mse\":true", "\"overrides\":[{\"codec\":\"h264\",\"maxHeight\":480},{\"codec\":\"h264\",\"maxHeight\":900}]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":480,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
        {"no interlace, even with a height",
         call(kAvcAac + ",\"mse\":true", "\"test\":{\"results\":[" + i576yes +
                                             "]},\"overrides\":[{\"codec\":\"h264\",\"interlaced\":false,\"maxHeight\":100}]"),
         kH264Caps},
        {"interlaced true does not protect", call(kAvcAac + ",\"mse\":true", "\"overrides\":[{\"codec\":\"h264\",\"interlaced\":true}]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{},\"audio\":[\"aac\",\"heaac\"]}"},
        {"remove audio codecs; one given a height stays",
         call("", "\"profile\":\"safari-ios\",\"overrides\":[{\"codec\":\"aac\"},{\"codec\":\"ac3\"},{\"codec\":\"eac3\",\"maxHeight\":1}]"),
         "{\"containers\":[\"hls\"],\"video\":{\"h264\":{\"maxHeight\":1080,\"interlaced\":false},\"hevc\":{\"maxHeight\":1080}},"
         "\"audio\":[\"heaac\",\"eac3\"],\"maxChannels\":6}"},
        {"fractional heights round-trip", call(kAvcAac + ",\"mse\":true", "\"overrides\":[{\"codec\":\"h264\",\"maxHeight\":719.5}]"),
         "{\"containers\":[\"hls\",\"mp4\"],\"video\":{\"h264\":{\"maxHeight\":719.5,\"interlaced\":false}},\"audio\":[\"aac\",\"heaac\"]}"},
    };
    // A failure prints the name of the case, so each name should stay distinct. Every row expects
    // success with a non-null record; refusals and null records belong in the test above.
    for (const auto& c : cases) EXPECT_EQ(v.call("browserCaps", c.params), ok("{\"caps\":" + c.caps + "}")) << c.name;
}

}  // namespace
