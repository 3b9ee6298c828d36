// A real korvane-core given rule sets full of hostile patterns: it keeps
// answers every identification (each search is held to its step budget),
// keeps answering afterwards, and the rules it refuses come back as warnings.
#include <gtest/gtest.h>

#include <string>

#include "core_process.h"

namespace {

std::string repeated(const std::string& part, int n, const std::string& sep = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + part;
    return s;
}

TEST(DevicesProcess, HostileRulesDoNotStallTheService) {
    const std::string hostile[] = {
        "(a*)*[bc]",  "(a|a)*[bc]", "(?:a|aa|aaa)*[bc]", "(a*)*\\\\1[bc]", "((a+)+)+\\\\1[bc]",
        "(?=(a*)*[bc])", "(?:" + repeated("a", 340, "|") + ")*[bc]", repeated("(?:a*", 140) + repeated(")*", 140) + "[bc]",
    };
    // Every hostile pattern in every field of a rule, in 8 sets.
    std::string sets = "[";
    for (int s = 0; s < 8; ++s) {
        sets += std::string(s ? "," : "") + "{\"source\":\"set" + std::to_string(s) + "\",\"rules\":[";
        for (size_t r = 0; r < std::size(hostile); ++r) {
            sets += std::string(r ? "," : "") + "{\"id\":\"h" + std::to_string(r) + "\"";
            for (const char* key : {"ua", "avClientInfo", "physicalUnit", "korvaneClient", "friendlyName"})
                sets += std::string(",\"") + key + "\":\"" + hostile[r] + "\"";
            sets += "}";
        }
        sets += "]}";
    }
    sets += "]";
    kvtest::CoreClient core;
    EXPECT_EQ(core.ok("clientRules", "{\"version\":\"v\",\"extra\":" + sets + "}"), "{\"version\":\"v\",\"rules\":64,\"warnings\":[]}");

    const std::string as(2047, 'a');
    const std::string device = "{\"ua\":\"" + as + "!\",\"avClientInfo\":\"" + as + "b\",\"friendlyName\":\"" + as + "\"}";
    std::string reply = core.ok("clientIdentify", "{\"device\":" + device + ",\"rules\":\"v\"}");
    // avClientInfo ends in "b": the first rule that can see it matches.
    EXPECT_EQ(reply, "{\"client\":{\"id\":\"h0\"}}");
    EXPECT_EQ(core.ok("ping"), "{\"pong\":true}");

    // Without the matching field, every search of every rule runs to its end.
    const std::string none = "{\"ua\":\"" + as + "!\",\"physicalUnit\":\"" + as + "!\",\"friendlyName\":\"" + as + "\"}";
    EXPECT_EQ(core.ok("clientIdentify", "{\"device\":" + none + ",\"rules\":\"v\"}"), "{\"client\":null}");
    EXPECT_EQ(core.ok("ping"), "{\"pong\":true}");
    EXPECT_EQ(core.finish(), 0);
}

}  // namespace
