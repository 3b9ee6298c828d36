/*
 * Sends JSON requests through the `clientRules`, `clientIdentify` and `clientById` verbs and
 * compares the replies, mostly as exact text built with `ok`, `bad` and `err`. An accepted
 * `clientRules` call replaces the rules registered behind the fixture, and the other verbs consult
 * them when a request names their version, so the order of calls inside a test matters. Every test
 * makes its own fixture. The later tests push pattern length, field length and work budgets to
 * their bounds.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "verb_fixture.h"

namespace {

using devtest::bad;
using devtest::err;
using devtest::ok;

// Pastes both arguments in unescaped: `version` must hold no quote or backslash, and `extra` is
// raw JSON, so a case can pass a wrong type such as `{}`.
std::string rulesCall(const std::string& version, const std::string& extra) {
    return "{\"version\":\"" + version + "\",\"extra\":" + extra + "}";
}

// The rules have distinct ids and no pattern, which the verb still accepts and counts. For
// example, 2 gives `[{"id":"r0"},{"id":"r1"}]` and 0 gives `[]`.
std::string manyRules(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? ",{\"id\":\"r" : "{\"id\":\"r") + std::to_string(i) + "\"}";
    return s + "]";
}

// Pins the order of the checks as well as their limits: nine empty objects are refused for their
// number, not for the shape of `extra[0]`. An empty version passes, since that request is refused
// for its missing `extra`, and an element without `rules` costs just a warning.
TEST(ClientVerbs, RulesParams) {
    devtest::Verbs v;
    struct Case {
        std::string params, reply;
    } cases[] = {
        {"", bad("'version' must be a string of at most 64 characters")},
        {"{\"version\":1,\"extra\":[]}", bad("'version' must be a string of at most 64 characters")},
        {rulesCall(std::string(65, 'v'), "[]"), bad("'version' must be a string of at most 64 characters")},
        {rulesCall(std::string(64, 'v'), "[]"), ok("{\"version\":\"" + std::string(64, 'v') + "\",\"rules\":0,\"warnings\":[]}")},
        {"{\"version\":\"\"}", bad("'extra' must be an array")},
        {rulesCall("a", "{}"), bad("'extra' must be an array")},
        {rulesCall("a", "[{},{},{},{},{},{},{},{},{}]"), bad("'extra' holds more than 8 rule sets")},
        {rulesCall("a", "[{\"source\":\"x\"},{\"source\":5,\"rules\":[]}]"), bad("'extra[1]' must be {source: string, rules}")},
        {rulesCall("a", "[{\"source\":\"x\"},{\"source\":\"y\"},7]"), bad("'extra[2]' must be {source: string, rules}")},
        // Each element is checked fully before the next.
        {rulesCall("a", "[{\"source\":\"x\",\"rules\":" + manyRules(2001) + "},5]"),
         bad("'extra[0].rules' holds more than 2000 rules")},
        {rulesCall("a", "[{\"source\":\"\",\"rules\":" + manyRules(2000) + "}]"),
         ok("{\"version\":\"a\",\"rules\":2000,\"warnings\":[]}")},
        {rulesCall("a", "[{\"source\":\"a\"}]"), ok("{\"version\":\"a\",\"rules\":0,\"warnings\":[\"a: no \\\"rules\\\" array, ignored\"]}")},
    };
    for (const auto& c : cases) EXPECT_EQ(v.call("clientRules", c.params), c.reply) << c.params.substr(0, 80);
}

// The steps share one registry and depend on their order: `beta` is unknown at first, then
// registered, survives a refused call, and is gone after the next accepted one.
TEST(ClientVerbs, RegistrationAndStaleVersions) {
    devtest::Verbs v;
    // `Foo` matches no built-in rule, so `{"client":null}` means that the version is known and
    // nothing matched, while the stale error means that the version itself is missing.
    const std::string identify = "{\"device\":{\"ua\":\"Foo\"},\"rules\":\"beta\"}";
    EXPECT_EQ(v.call("clientIdentify", identify), err("E_RULES_STALE", "device rules beta are not registered"));
    // An empty rule set still registers its version.
    EXPECT_EQ(v.call("clientRules", rulesCall("beta", "[{\"source\":\"a\",\"rules\":[]}]")),
              ok("{\"version\":\"beta\",\"rules\":0,\"warnings\":[]}"));
    EXPECT_EQ(v.call("clientIdentify", identify), ok("{\"client\":null}"));
    // A refused call leaves the registry alone ...
    EXPECT_EQ(v.call("clientRules", rulesCall("gamma", "[5]")), bad("'extra[0]' must be {source: string, rules}"));
    EXPECT_EQ(v.call("clientIdentify", identify), ok("{\"client\":null}"));
    // ... every accepted one clears it, and registers only with a version and sets.
    for (const std::string& call : {rulesCall("alpha", "[]"), rulesCall("", "[{\"source\":\"a\",\"rules\":[]}]")}) {
        // The replies to the two calls differ in their version, so just the success flag is
        // compared. A reply opens with `{"id":0,`, which is 8 characters, and `"ok":true` must
        // start right after it.
        EXPECT_EQ(v.call("clientRules", call).find("\"ok\":true"), 8u) << call;
        EXPECT_EQ(v.call("clientIdentify", identify), err("E_RULES_STALE", "device rules beta are not registered"));
        EXPECT_EQ(v.call("clientIdentify", "{\"device\":{},\"rules\":\"alpha\"}"),
                  err("E_RULES_STALE", "device rules alpha are not registered"));
        // An empty version stays unknown even right after a call that sent one with a set. The
        // message keeps the spaces on both sides of the empty name.
        EXPECT_EQ(v.call("clientIdentify", "{\"device\":{},\"rules\":\"\"}"),
                  err("E_RULES_STALE", "device rules  are not registered"));
    }
}

TEST(ClientVerbs, LikeAcrossSetsAndPrecedence) {
    devtest::Verbs v;
    // `x` has no capabilities of its own, so the `caps` reported for it below can come only
    // through `like`.
    const std::string x = "{\"id\":\"x\",\"ua\":\"Foo\",\"like\":\"base\"}";
    const std::string base = "{\"id\":\"base\",\"ua\":\"Bar\",\"caps\":{\"hd\":true}}";
    EXPECT_EQ(v.call("clientRules", rulesCall("v1", "[{\"source\":\"s0\",\"rules\":[" + x + "]},{\"source\":\"s1\",\"rules\":[" +
                                                        base + "]}]")),
              ok("{\"version\":\"v1\",\"rules\":2,\"warnings\":[]}"));
    // `FooBar` holds the text of both patterns, so the answer shows the precedence: `x` wins
    // because its set comes first, and its `hd` is taken from `base` in the set after it.
    EXPECT_EQ(v.call("clientIdentify", "{\"device\":{\"ua\":\"FooBar\"},\"rules\":\"v1\"}"),
              ok("{\"client\":{\"id\":\"x\",\"caps\":{\"hd\":true}}}"));
    // Swapped: a rule sees only its own set and the sets after it.
    EXPECT_EQ(v.call("clientRules", rulesCall("v2", "[{\"source\":\"s0\",\"rules\":[" + base + "]},{\"source\":\"s1\",\"rules\":[" +
                                                        x + "]}]")),
              ok("{\"version\":\"v2\",\"rules\":2,\"warnings\":[\"s1: rule x: like \\\"base\\\" names no rule with capabilities\"]}"));
    EXPECT_EQ(v.call("clientIdentify", "{\"device\":{\"ua\":\"FooBar\"},\"rules\":\"v2\"}"),
              ok("{\"client\":{\"id\":\"base\",\"caps\":{\"hd\":true}}}"));
    // A registered rule may be like a built-in one; registered rules come
    // first, and the built-in ones still answer when none matches.
    EXPECT_EQ(v.call("clientRules",
                     rulesCall("v3", "[{\"source\":\"s\",\"rules\":[{\"id\":\"my-roku\",\"ua\":\"Roku\",\"like\":\"kodi\"},"
                                     "{\"id\":\"z\",\"like\":\"nosuch\"}]}]")),
              ok("{\"version\":\"v3\",\"rules\":2,\"warnings\":[\"s: rule z: like \\\"nosuch\\\" names no rule with capabilities\"]}"));
    std::string roku = v.call("clientIdentify", "{\"device\":{\"ua\":\"Roku/DVP-12.5\"},\"rules\":\"v3\"}");
    EXPECT_NE(roku.find("{\"client\":{\"id\":\"my-roku\",\"caps\":{\"audio\":[\"mp2\""), std::string::npos) << roku;
    EXPECT_NE(v.call("clientIdentify", "{\"device\":{\"ua\":\"Roku/DVP-12.5\"}}").find("\"id\":\"roku\""), std::string::npos);
    // `z` has no pattern and stands before the built-in rules. It must not match here, or it would
    // answer in place of `vlc`.
    EXPECT_NE(v.call("clientIdentify", "{\"device\":{\"ua\":\"VLC/3.0.20 LibVLC/3.0.20\"},\"rules\":\"v3\"}").find("\"id\":\"vlc\""),
              std::string::npos);
    // A lookup by id still reaches the rule without a pattern. Its `like` found nothing, so the
    // reply has no `caps` key at all.
    EXPECT_EQ(v.call("clientById", "{\"id\":\"z\",\"rules\":\"v3\"}"), ok("{\"client\":{\"id\":\"z\"}}"));
    EXPECT_NE(v.call("clientById", "{\"id\":\"xbox\",\"rules\":\"v3\"}").find("{\"client\":{\"id\":\"xbox\",\"caps\":"),
              std::string::npos);
    // `v3` is still registered, but a request that does not name it gets the built-in rules alone.
    EXPECT_EQ(v.call("clientById", "{\"id\":\"z\"}"), ok("{\"client\":null}"));
}

// The order of the field checks is the verb's, not the request's: with `friendlyName` written
// first and both fields wrong, the error names `avClientInfo`. A null counts as a wrong type,
// while an absent `rules` is accepted. In the last case the unknown version is reported instead of
// a null client.
TEST(ClientVerbs, IdentifyAndByIdParams) {
    devtest::Verbs v;
    struct Case {
        std::string verb, params, reply;
    } cases[] = {
        {"clientIdentify", "", bad("'device' must be an object")},
        {"clientIdentify", "{\"device\":[]}", bad("'device' must be an object")},
        // Fields are checked in their order, before `rules`.
        {"clientIdentify", "{\"device\":{\"ua\":5},\"rules\":5}", bad("'device.ua' must be a string")},
        {"clientIdentify", "{\"device\":{\"friendlyName\":1,\"avClientInfo\":null}}", bad("'device.avClientInfo' must be a string")},
        {"clientIdentify", "{\"device\":{\"korvaneClient\":true}}", bad("'device.korvaneClient' must be a string")},
        {"clientIdentify", "{\"device\":{},\"rules\":5}", bad("'rules' must be a string")},
        {"clientIdentify", "{\"device\":{},\"rules\":null}", bad("'rules' must be a string")},
        {"clientIdentify", "{\"device\":{}}", ok("{\"client\":null}")},
        {"clientIdentify", "{\"device\":{\"friendlyName\":\"\"}}", ok("{\"client\":null}")},
        {"clientById", "{\"id\":3}", bad("'id' must be a string")},
        {"clientById", "{\"id\":\"\"}", ok("{\"client\":null}")},
        {"clientById", "{\"id\":\"nosuch\",\"rules\":\"x\"}", err("E_RULES_STALE", "device rules x are not registered")},
    };
    for (const auto& c : cases) EXPECT_EQ(v.call(c.verb, c.params), c.reply) << c.verb << " " << c.params;
}

TEST(ClientVerbs, FieldsAsTheDeviceSentThem) {
    devtest::Verbs v;
    // In `near` the mark takes bytes 2000 to 2003, inside the 2048 that are searched. In `far` it
    // starts at byte 3000 and is cut off.
    std::string far = std::string(3000, 'x') + "MARK", near = std::string(2000, 'x') + "MARK" + std::string(3000, 'x');
    // `empty` and `named` would both match an empty string, which lets the table tell an empty
    // field from a missing one. With an empty friendly name as the sole field neither rule
    // answers, so the missing user agent is not taken for an empty one.
    ASSERT_EQ(v.call("clientRules", rulesCall("f", "[{\"source\":\"s\",\"rules\":[{\"id\":\"empty\",\"ua\":\"^$\"},"
                                                   "{\"id\":\"mark\",\"ua\":\"MARK\"},{\"id\":\"named\",\"friendlyName\":\"^$|x\"}]}]")),
              ok("{\"version\":\"f\",\"rules\":3,\"warnings\":[]}"));
    struct Case {
        std::string device, client;
    } cases[] = {
        {"{\"ua\":\"\"}", "{\"id\":\"empty\"}"},             // an empty user agent is a value
        {"{\"friendlyName\":\"\"}", "null"},                  // an empty friendly name is none
        {"{\"ua\":\"" + near + "\"}", "{\"id\":\"mark\"}"},
        {"{\"ua\":\"" + far + "\"}", "null"},                // only the first 2048 bytes count
        {"{\"friendlyName\":\"x\"}", "{\"id\":\"named\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.call("clientIdentify", "{\"device\":" + c.device + ",\"rules\":\"f\"}"), ok("{\"client\":" + c.client + "}"))
            << c.device.substr(0, 40);
}

// What real devices send, against the built-in rules.
TEST(ClientVerbs, RealDevicesAgainstTheBuiltinRules) {
    devtest::Verbs v;
    // `value` is pasted into the request as it stands, so quotes inside it are already escaped for
    // JSON. An empty `family` marks a sender that must stay unrecognised, such as a phone browser
    // whose text comes close to a television's.
    struct Case {
        std::string key, value, family;
    } cases[] = {
        {"ua", "Mozilla/5.0 (SMART-TV; LINUX; Tizen 6.5) AppleWebKit/537.36 (KHTML, like Gecko) 85.0.4183.93/6.5 TV Safari/537.36",
         "samsung-tv"},
        {"ua", "SEC_HHP_[TV] Samsung Q60 Series (55)/1.0 UPnP/1.0", "samsung-tv"},
        {"friendlyName", "[TV] Samsung Q60 Series (55)", "samsung-tv"},
        {"ua", "Mozilla/5.0 (Web0S; Linux/SmartTV) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/87.0.4280.88 Safari/537.36 WebAppManager",
         "lg-tv"},
        {"friendlyName", "[LG] webOS TV OLED55C1", "lg-tv"},
        {"avClientInfo", "av=5.0; cn=\\\"Sony Corporation\\\"; mn=\\\"BRAVIA KD-55XH9005\\\"; mv=\\\"1.7\\\";", "sony-bravia"},
        {"physicalUnit", "pa=\\\"BRAVIA KD-55XH9005\\\";", "sony-bravia"},
        {"ua", "Mozilla/5.0 (Linux; Android 10; BRAVIA 4K UR2 Build/PTT1.190515.001.S52) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.120 Safari/537.36",
         "sony-bravia"},
        {"ua", "Panasonic MIL DLNA CP UPnP/1.0 DLNADOC/1.50", "panasonic-viera"},
        {"ua", "Dalvik/2.1.0 (Linux; U; Android 11; SHIELD Android TV Build/RQ1A.210105.003)", "nvidia-shield"},
        {"ua", "Mozilla/5.0 (Linux; Android 12.0; Build/STTL.240206.002) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.0.0 Safari/537.36 CrKey/1.56.500000 DeviceType/AndroidTV",
         "android-tv"},
        {"ua", "Mozilla/5.0 (Linux; Android 9; AFTMM Build/PS7233) AppleWebKit/537.36 (KHTML, like Gecko) Silk/112.3.1 like Chrome/112.0.5615.213 Safari/537.36",
         "fire-tv"},
        {"ua", "Roku/DVP-12.5 (12.5.0.4174-AE)", "roku"},
        {"ua", "AppleCoreMedia/1.0.0.20K71 (Apple TV; U; CPU OS 16_1 like Mac OS X; en_us)", "apple-tv"},
        {"ua", "Mozilla/5.0 (PlayStation; PlayStation 5/2.26) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0 Safari/605.1.15",
         "playstation"},
        {"ua", "Mozilla/5.0 (PlayStation 4 11.00) AppleWebKit/601.2 (KHTML, like Gecko)", "playstation"},
        {"ua", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; Xbox; Xbox Series X) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/48.0.2564.82 Safari/537.36 Edge/20.02",
         "xbox"},
        {"ua", "Kodi/20.2 (Linux; Android 11; SHIELD Android TV Build/RQ1A.210105.003) Android/11.0.0 Sys_CPU/aarch64 Version/20.2",
         "kodi"},
        {"ua", "VLC/3.0.20 LibVLC/3.0.20", "vlc"},
        {"korvaneClient", "Korvane TV/2.1 (tvOS 17.1)", "korvane-app"},
        {"ua", "Linux/4.9 UPnP/1.0 DLNADOC/1.50 Platinum/1.0.5.13", "dlna-renderer"},
        {"ua", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36", ""},
        {"ua", "Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
         ""},
        {"ua", "Mozilla/5.0 (Linux; webOS/2.2.4; U; en-GB) AppleWebKit/534.6 (KHTML, like Gecko) webOSBrowser/221.56 Safari/534.6 Pre/3.0",
         ""},
        {"ua", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", ""},
    };
    for (const auto& c : cases) {
        // The request names no version, so the built-in rules answer alone. Their order matters
        // too: the Kodi agent also names a SHIELD device and must still come out as `kodi`.
        std::string reply = v.call("clientIdentify", "{\"device\":{\"" + c.key + "\":\"" + c.value + "\"}}");
        if (c.family.empty())
            EXPECT_EQ(reply, ok("{\"client\":null}")) << c.value;
        else
            EXPECT_NE(reply.find("{\"client\":{\"id\":\"" + c.family + "\",\"caps\":{"), std::string::npos) << c.value << "\n" << reply;
    }
    // Families that extend another share its capabilities.
    auto caps = [&](const std::string& id) {
        std::string r = v.call("clientById", "{\"id\":\"" + id + "\"}");
        // Cutting at `"caps":` drops the id, in which the two families differ. Without that key
        // `find` gives `npos` and `substr` throws, so two replies that both lack capabilities
        // cannot pass as equal.
        return r.substr(r.find("\"caps\":"));
    };
    EXPECT_EQ(caps("fire-tv"), caps("android-tv"));
    EXPECT_EQ(caps("vlc"), caps("kodi"));
}

// A rule whose pattern is a literal of the longest length allowed, or
// begins with one, matches a field that holds its text.
TEST(ClientVerbs, LongLiteralRulesMatch) {
    devtest::Verbs v;
    // The escapes are undone twice: `\\\\d+$` here is `\\d+$` in the JSON and `\d+$` in the
    // pattern. The second pattern thus has 1016 + 4 = 1020 bytes, the first 1024.
    const std::string a1024(1024, 'a'), prefixed = std::string(1016, 'a') + "\\\\d+$";
    ASSERT_EQ(v.call("clientRules", rulesCall("l", "[{\"source\":\"s\",\"rules\":[{\"id\":\"literal\",\"ua\":\"" + a1024 +
                                                   "\"},{\"id\":\"prefixed\",\"friendlyName\":\"" + prefixed + "\"}]}]")),
              ok("{\"version\":\"l\",\"rules\":2,\"warnings\":[]}"));
    // The name of 2040 letters and `1234` is 2044 bytes long, so its digits lie within the 2048
    // that are searched. 1023 letters are one short of the literal, and capitals match because
    // case is ignored.
    struct Case {
        std::string device, client;
    } cases[] = {
        {"{\"ua\":\"" + a1024 + "\"}", "{\"id\":\"literal\"}"},
        {"{\"ua\":\"" + std::string(2048, 'A') + "\"}", "{\"id\":\"literal\"}"},
        {"{\"ua\":\"" + std::string(1023, 'a') + "\"}", "null"},
        {"{\"friendlyName\":\"" + std::string(2040, 'a') + "1234\"}", "{\"id\":\"prefixed\"}"},
        {"{\"friendlyName\":\"" + std::string(2048, 'a') + "\"}", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.call("clientIdentify", "{\"device\":" + c.device + ",\"rules\":\"l\"}"), ok("{\"client\":" + c.client + "}"))
            << c.device.substr(0, 40);
}

// The registered rules of one identification share a budget of steps. Rules
// whose patterns spend their searches' whole budgets (two fields each, so
// 16 of them spend it all) leave every registered rule after them not
// matching, but the built-in rules still answer; a rule before them still
// matches.
TEST(ClientVerbs, IdentifyKeepsWithinItsBudget) {
    devtest::Verbs v;
    std::string hostile;
    // The pattern is `^(\w+\s?)*\1$`: the back-reference needs the backtracking search, and the
    // nested repeats give it very many ways to split the words. The list ends with a comma, which
    // the first case below builds on and the second cuts off.
    for (int i = 0; i < 40; ++i)
        hostile += "{\"id\":\"h" + std::to_string(i) + "\",\"ua\":\"^(\\\\w+\\\\s?)*\\\\1$\",\"friendlyName\":\"^(\\\\w+\\\\s?)*\\\\1$\"},";
    const std::string roku = "{\"id\":\"my-roku\",\"ua\":\"Roku\"}";
    // Grows by 10 characters to exactly 2000, so the user agent with `Roku/DVP-12.5` behind it has
    // 2013 bytes and `Roku` stays in the searched part.
    std::string words;
    while (words.size() < 2000) words += "aaaa bbbb ";
    // Left without its last closing brace: the call in the loop adds `rules` and closes the
    // object.
    const std::string device = "{\"device\":{\"ua\":\"" + words + "Roku/DVP-12.5\",\"friendlyName\":\"" + words + "\"}";
    struct Case {
        std::string rules, client;
    } cases[] = {
        {hostile + roku, "\"roku\",\"caps\""},
        {roku + "," + hostile.substr(0, hostile.size() - 1), "\"my-roku\"}"},
    };
    for (const auto& c : cases) {
        // All 40 + 1 rules must register without a warning, or a skipped rule could explain the
        // result instead of a spent budget.
        ASSERT_EQ(v.call("clientRules", rulesCall("h", "[{\"source\":\"s\",\"rules\":[" + c.rules + "]}]")),
                  ok("{\"version\":\"h\",\"rules\":41,\"warnings\":[]}"));
        std::string reply = v.call("clientIdentify", device + ",\"rules\":\"h\"}");
        // Position 0 makes this a comparison of the reply's start. The text after the id confirms
        // which rule answered: the built-in `roku` goes on with `caps`, while `my-roku` has none
        // and closes at once.
        EXPECT_EQ(reply.find("{\"id\":0,\"ok\":true,\"result\":{\"client\":{\"id\":" + c.client), 0u) << reply.substr(0, 120);
    }
}

// Checking the patterns of one registration has a budget, spent on the sets
// in priority order. Patterns that our parser does not read and that hold a
// count are charged as much as the library could build (100,000 states), so
// 83 of them spend it, whatever the library really does with them: those
// get their verdict, the rules after them and the whole of the later set
// are skipped with a note of their own, and the next registration has a
// budget of its own.
TEST(ClientVerbs, RegistrationKeepsWithinItsCheckBudget) {
    devtest::Verbs v;
    std::string unread;
    // In `x{0}(` the open parenthesis keeps the pattern unread and the braces are its count. The
    // number differs from rule to rule, because equal texts would be checked and charged just
    // once.
    for (int i = 0; i < 90; ++i) unread += std::string(i ? "," : "") + "{\"id\":\"b" + std::to_string(i) + "\",\"ua\":\"x{" + std::to_string(i) + "}(\"}";
    // The rule in `s1` is valid and registers at the end of this test, so only the spent budget
    // can keep it out here.
    std::string reply = v.call("clientRules", rulesCall("c", "[{\"source\":\"s0\",\"rules\":[" + unread + "]},"
                                                             "{\"source\":\"s1\",\"rules\":[{\"id\":\"ok\",\"ua\":\"Foo\"}]}]"));
    json::Value result = json::parse(reply).get("result");
    EXPECT_EQ(result.get("rules").number, 0);
    const json::Array& warnings = result.get("warnings").array;
    // Stops the test on a wrong size, since the lines below index up to 90. The sum is 1 note for
    // `s1`, 83 bad patterns and 7 skipped rules.
    ASSERT_EQ(warnings.size(), 91u) << reply.substr(0, 200);
    EXPECT_EQ(warnings[0].string, "s1: rule ok skipped, registration work limit reached");
    EXPECT_EQ(warnings[1].string, "s0: rule b0 skipped, bad pattern ua \"x{0}(\"");
    EXPECT_EQ(warnings[83].string, "s0: rule b82 skipped, bad pattern ua \"x{82}(\"");
    // The note for `s1` at index 0 shifts the others by one: warning 84 is about `b83`, and
    // warning 90 about `b89`.
    for (size_t i = 84; i < 91; ++i)
        EXPECT_EQ(warnings[i].string, "s0: rule b" + std::to_string(i - 1) + " skipped, registration work limit reached");

    EXPECT_EQ(v.call("clientRules", rulesCall("d", "[{\"source\":\"s\",\"rules\":[{\"id\":\"ok\",\"ua\":\"Foo\"}]}]")),
              ok("{\"version\":\"d\",\"rules\":1,\"warnings\":[]}"));
}

}  // namespace
