/*
 * Sends request lines for the parentalRuling verb through a dispatcher and checks the replies, and
 * also calls the adult-section rule directly. The fixture registers the verbs on a new dispatcher
 * for each test, and its helpers cut a reply down to the result or the error message. The tests
 * cover the parameter checks, the reply without channels, the section rule and the verdicts of
 * each audience. A verdict is a list of four: visible or not, a reason, a threshold and the
 * profile's age threshold, with -1 for no profile.
 */
#include <gtest/gtest.h>

#include <string>

#include "gating/ruling.h"
#include "gating/verbs.h"
#include "json/value.h"
#include "rpc/dispatcher.h"

namespace {

class Ruling : public ::testing::Test {
protected:
    Ruling() { gating::registerGatingVerbs(d); }

    // The reply line of one parentalRuling call.
    std::string call(const std::string& params) {
        // The request carries no id and is answered with id 0, which the fixed head in result()
        // relies on. params goes in as it stands, so it must be JSON text.
        return d.handle("{\"method\":\"parentalRuling\",\"params\":" + params + "}");
    }
    // Cuts off the envelope as text, the head in front and one closing brace behind, so that tests
    // can check the exact order of members. It uses EXPECT because ASSERT needs a function that
    // returns void.
    std::string result(const std::string& params) {
        std::string reply = call(params);
        const std::string head = "{\"id\":0,\"ok\":true,\"result\":";
        EXPECT_EQ(reply.rfind(head, 0), 0u) << reply;
        return reply.substr(head.size(), reply.size() - head.size() - 1);
    }
    std::string error(const std::string& params) {
        json::Value reply = json::parse(call(params));
        EXPECT_EQ(reply.get("error").get("code").string, "E_BAD_PARAMS");
        return reply.get("error").get("message").string;
    }

    rpc::Dispatcher d;
};

std::string repeat(const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s;
}

// Some rows hold two faults on purpose, and the message shows which check comes first: with
// threshold 12.5 and channels 5 the threshold is reported, and a key of 257 bytes is reported
// before a family of the wrong type.
TEST_F(Ruling, ParameterChecksInTheirOrder) {
    const std::string ch = R"({"key":"k","family":"f","number":"1"})";
    const std::string k257 = std::string(257, 'x');
    const std::string k256 = std::string(256, 'x');
    // Leaves the outer object open, so that a row can close it or go on with a profiles member;
    // withProfiles() closes it itself.
    auto withChannels = [](const std::string& list) { return R"({"threshold":12,"channels":[)" + list + "]"; };
    auto withProfiles = [&](const std::string& list) { return withChannels(ch) + R"(,"profiles":[)" + list + "]}"; };
    struct Case {
        std::string params, message;
    } cases[] = {
        {"{}", "threshold: a whole number from 4 to 18"},
        {R"({"threshold":12.5,"channels":5})", "threshold: a whole number from 4 to 18"},
        {R"({"threshold":3})", "threshold: a whole number from 4 to 18"},
        {R"({"threshold":19})", "threshold: a whole number from 4 to 18"},
        {R"({"threshold":"12"})", "threshold: a whole number from 4 to 18"},
        {R"({"threshold":4})", "'channels' must be an array"},
        {R"({"threshold":18,"channels":{}})", "'channels' must be an array"},
        // The count is checked before any element.
        {withChannels(repeat("1", 20001)) + "}", "channels: at most 20000"},
        {withChannels(ch + ",7") + "}", "channels: [{key, family, number}]"},
        {withChannels(R"({"family":5,"number":5})") + "}", "key must be a string"},
        {withChannels(R"({"key":null,"family":"f","number":"1"})") + "}", "key must be a string"},
        {withChannels(R"({"key":")" + k257 + R"(","family":5})") + "}", "key: at most 256 bytes"},
        {withChannels(R"({"key":"k","number":"1"})") + "}", "family must be a string"},
        {withChannels(R"({"key":"k","family":")" + k257 + R"("})") + "}", "family: at most 256 bytes"},
        {withChannels(R"({"key":"k","family":"f","number":1})") + "}", "number must be a string"},
        {withChannels(R"({"key":"k","family":"f","number":")" + k257 + R"("})") + "}", "number: at most 256 bytes"},
        // Channels are checked before profiles.
        {withChannels(R"({"key":1})") + R"(,"profiles":7})", "key must be a string"},
        {withChannels(ch) + R"(,"profiles":null})", "'profiles' must be an array"},
        {withChannels(ch) + R"(,"profiles":{}})", "'profiles' must be an array"},
        {withProfiles(repeat("1", 17)), "profiles: at most 16"},
        {withProfiles("[]"), "profiles: [{id, ageThreshold, allowedChannels}]"},
        {withProfiles(R"({"ageThreshold":7,"allowedChannels":[]})"), "id must be a string"},
        {withProfiles(R"({"id":")" + k257 + R"("})"), "id: at most 256 bytes"},
        {withProfiles(R"({"id":"","ageThreshold":"x"})"), "id must not be empty"},
        {withProfiles(R"({"id":"p","ageThreshold":7.5,"allowedChannels":[]})"), "ageThreshold: a whole number from 4 to 18"},
        {withProfiles(R"({"id":"p","ageThreshold":null,"allowedChannels":[]})"), "ageThreshold: a whole number from 4 to 18"},
        {withProfiles(R"({"id":"p","ageThreshold":7})"), "allowedChannels must be an array"},
        {withProfiles(R"({"id":"p","ageThreshold":7,"allowedChannels":"k"})"), "allowedChannels must be an array"},
        {withProfiles(R"({"id":"p","ageThreshold":7,"allowedChannels":[)" + repeat("1", 5001) + "]}"),
         "allowedChannels: at most 5000"},
        {withProfiles(R"({"id":"p","ageThreshold":7,"allowedChannels":["k",null]})"), "allowedChannels must be a string"},
        {withProfiles(R"({"id":"p","ageThreshold":7,"allowedChannels":[")" + k257 + R"("]})"),
         "allowedChannels: at most 256 bytes"},
        // A later profile's fault after a good one.
        {withProfiles(R"({"id":"p","ageThreshold":7,"allowedChannels":[]},{"id":"q","ageThreshold":3,"allowedChannels":[]})"),
         "ageThreshold: a whole number from 4 to 18"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(c.params), c.message) << c.params.substr(0, 200);

    // The limits themselves pass.
    struct Fine {
        // These rows sit on the limits: 20000 channels, texts of 256 bytes, 16 profiles, 5000
        // allowed channels and age thresholds of 4 and 18. Channel keys and profile ids may
        // repeat, and a channel's key, family and number may be empty, although a profile's id may
        // not.
        std::string params;
    } fine[] = {
        {withChannels(repeat(ch, 20000)) + "}"},
        {withChannels(R"({"key":")" + k256 + R"(","family":")" + k256 + R"(","number":""})") + "}"},
        {withChannels(R"({"key":"","family":"","number":""})") + "}"},
        {withProfiles(repeat(R"({"id":"p","ageThreshold":4,"allowedChannels":[]})", 16))},
        {withProfiles(R"({"id":")" + k256 + R"(","ageThreshold":18,"allowedChannels":[)" + repeat("\"" + k256 + "\"", 5000) +
                      "]}")},
    };
    for (const Fine& f : fine) {
        std::string reply = call(f.params);
        EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply.substr(0, 300);
    }
}

// The four fixed shapes are present even without channels or profiles. The text is compared
// unparsed, so the order of members counts too.
TEST_F(Ruling, EmptyChannelList) {
    EXPECT_EQ(result(R"({"threshold":12,"channels":[]})"),
              R"({"shapes":{"desktop-open":{"channels":{},"recording":null},"desktop":{"channels":{},)"
              R"("unlocked":[1,"",0,-1],"recording":null},"owner-device":{"channels":{},"recording":null},)"
              R"("guest":{"channels":{},"recording":[12,-1]}},"guide":{"channels":{},"owner":"tag","other":"redact"}})");
}

TEST(AdultSection, FamilyAndNumber) {
    // The number is judged by value, from 670 to 699 with both ends included, so 0675 passes while
    // 669 and 700 do not. Signs, spaces, points and an empty number are refused, and a number too
    // long for 64 bits must not wrap into the range. The family has to match exactly, so a
    // trailing space refuses it.
    const std::string family(gating::kAdultSectionFamily);
    struct Case {
        std::string family, number;
        bool adult;
    } cases[] = {
        {family, "680", true},
        {family, "670", true},
        {family, "699", true},
        {family, "0675", true},
        {family, "0000000000000000000000680", true},
        {family, "669", false},
        {family, "700", false},
        {family, "68O", false},  // letter O
        {family, "", false},
        {family, " 680", false},
        {family, "+680", false},
        {family, "680.0", false},
        {family, "10000000680", false},
        {family, "99999999999999999999999999999999999680", false},
        {"satellite", "680", false},
        {family + " ", "680", false},
        {"", "680", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gating::isAdultSection({"k", c.family, c.number}), c.adult) << "[" << c.family << "] " << c.number;
}

TEST(AdultSection, FixedWordsHaveTheirLengths) {
    // Clients lay these out in fixed widths.
    EXPECT_EQ(gating::kAdultSectionFamily.size(), 11u);
    EXPECT_EQ(gating::kAdultSectionReason.size(), 13u);
    EXPECT_EQ(gating::kProfileAdultReason.size(), 13u);
    EXPECT_EQ(gating::kNotAllowedReason.size(), 11u);
}

// Verdicts per audience for an adult-section channel, an ordinary one, and
// one that the profile's list leaves out.
TEST_F(Ruling, VerdictsPerAudience) {
    const std::string adultFamily(gating::kAdultSectionFamily);
    const std::string adult(gating::kAdultSectionReason);
    const std::string profileAdult(gating::kProfileAdultReason);
    const std::string notAllowed(gating::kNotAllowedReason);
    // ch1 and ch4 have both the family and a number in range, ch2 has just the family and ch3 just
    // the number. The empty list of "kids" allows every channel, while "teen" lists ch1 and ch2,
    // so ch3 and ch4 fall outside; the unknown key "nosuch" has no effect.
    json::Value r = json::parse(result(
        R"({"threshold":12,"channels":[{"key":"ch1","family":")" + adultFamily + R"(","number":"680"},)"
        R"({"key":"ch2","family":")" + adultFamily + R"(","number":"7"},)"
        R"({"key":"ch3","family":"satellite","number":"680"},)"
        R"({"key":"ch4","family":")" + adultFamily + R"(","number":"675"}],)"
        R"("profiles":[{"id":"kids","ageThreshold":7,"allowedChannels":[]},)"
        R"({"id":"teen","ageThreshold":16,"allowedChannels":["ch1","ch2","nosuch"]}]})"));
    // The guide lies beside the shapes in the result, not among them, hence the separate path. The
    // verdict is written back to text to compare it with what v() builds.
    auto verdict = [&](const std::string& shape, const std::string& key) {
        const json::Value& channels = shape == "guide" ? r.get("guide").get("channels")
                                                       : r.get("shapes").get(shape).get("channels");
        json::Writer w;
        w.value(channels.get(key));
        return w.text();
    };
    auto v = [](int visible, const std::string& reason, int threshold, int profile) {
        std::string s = "[";
        s += std::to_string(visible);
        s += ",\"";
        s += reason;
        s += "\",";
        s += std::to_string(threshold);
        s += ',';
        s += std::to_string(profile);
        s += ']';
        return s;
    };
    // An adult-section channel stays visible with its reason on the desktop and in the guide, but
    // is hidden from guests and profiles. Where a reason is given the threshold is 0; desktop-open
    // and owner-device give neither.
    struct Case {
        std::string shape, ch1, ch2, ch3, ch4;
    } cases[] = {
        {"desktop-open", v(1, "", 0, -1), v(1, "", 0, -1), v(1, "", 0, -1), v(1, "", 0, -1)},
        {"desktop", v(1, adult, 0, -1), v(1, "", 12, -1), v(1, "", 12, -1), v(1, adult, 0, -1)},
        {"owner-device", v(1, "", 0, -1), v(1, "", 0, -1), v(1, "", 0, -1), v(1, "", 0, -1)},
        {"guest", v(0, adult, 0, -1), v(1, "", 12, -1), v(1, "", 12, -1), v(0, adult, 0, -1)},
        {"guide", v(1, adult, 0, -1), v(1, "", 12, -1), v(1, "", 12, -1), v(1, adult, 0, -1)},
        {"profile:kids", v(0, profileAdult, 0, -1), v(1, "", 12, 7), v(1, "", 12, 7), v(0, profileAdult, 0, -1)},
        // Outside the list wins over adult section.
        {"profile:teen", v(0, profileAdult, 0, -1), v(1, "", 12, 16), v(0, notAllowed, 0, -1),
         v(0, notAllowed, 0, -1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(c.shape, "ch1"), c.ch1) << c.shape;
        EXPECT_EQ(verdict(c.shape, "ch2"), c.ch2) << c.shape;
        EXPECT_EQ(verdict(c.shape, "ch3"), c.ch3) << c.shape;
        EXPECT_EQ(verdict(c.shape, "ch4"), c.ch4) << c.shape;
    }
    json::Writer w;
    w.value(r.get("shapes").get("profile:teen"));
    // Parsing has sorted the members, so "guide" stands before "recording" here, the reverse of
    // the raw reply. 12 is the threshold of the request and 16 that of the profile.
    EXPECT_NE(w.text().find(R"("guide":"omit","recording":[12,16])"), std::string::npos) << w.text();
}

// Member order, repeated keys and profiles as the text shows them (a
// parsed value would sort members and keep one of each name).
TEST_F(Ruling, WrittenInInputOrderWithRepeatedNames) {
    // Both profiles named "z" keep their own rules: the first allows just "b", so "a" is refused,
    // and the second has an empty list, so both keys pass with 5 as the last number.
    std::string text = result(
        R"({"threshold":4,"channels":[{"key":"b","family":"x","number":"1"},{"key":"a","family":"x","number":"2"},)"
        R"({"key":"b","family":"x","number":"3"}],"profiles":[{"id":"z","ageThreshold":18,"allowedChannels":["b"]},)"
        R"({"id":"z","ageThreshold":5,"allowedChannels":[]}]})");
    EXPECT_NE(text.find(R"("guest":{"channels":{"b":[1,"",4,-1],"a":[1,"",4,-1],"b":[1,"",4,-1]},"recording":[4,-1]},)"
                        R"("profile:z":{"channels":{"b":[1,"",4,18],"a":[0,"not allowed",0,-1],"b":[1,"",4,18]},)"
                        R"("recording":[4,18],"guide":"omit"},"profile:z":{"channels":{"b":[1,"",4,5],"a":[1,"",4,5],)"
                        R"("b":[1,"",4,5]},"recording":[4,5],"guide":"omit"}},"guide":)"),
              std::string::npos)
        << text;
}

}  // namespace
