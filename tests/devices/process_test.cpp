// A real korvane-core given rule sets full of hostile patterns: it answers
// every identification (each search is held to its step budget, and each
// identification to one of its own) and every registration (whose pattern
// checks are held to a budget too), keeps answering afterwards, and the rules
// it refuses come back as warnings.
#include <gtest/gtest.h>

#include <string>

#include "core_process.h"
#include "json/value.h"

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

// The largest registrations of hostile rules, each call answered with its
// outcome: 16,000 rules whose five patterns backtrack without end leave an
// identification over 10 KB of fields to the built-in rules; 400 rules with
// five patterns that libstdc++ refuses only after building 100,000 states
// each are refused (or, where the library takes them, checked until the
// registration's budget is spent).
TEST(DevicesProcess, FullHostileSetsAreAnsweredWithinTheirBudgets) {
    const std::string backtracking = "^(\\\\w+\\\\s?)*\\\\1$";
    std::string sets = "[";
    for (int s = 0; s < 8; ++s) {
        sets += std::string(s ? "," : "") + "{\"source\":\"set" + std::to_string(s) + "\",\"rules\":[";
        for (int r = 0; r < 2000; ++r) {
            sets += std::string(r ? "," : "") + "{\"id\":\"h" + std::to_string(s) + "-" + std::to_string(r) + "\"";
            for (const char* key : {"ua", "avClientInfo", "physicalUnit", "korvaneClient", "friendlyName"})
                sets += std::string(",\"") + key + "\":\"" + backtracking + "\"";
            sets += "}";
        }
        sets += "]}";
    }
    sets += "]";
    kvtest::CoreClient core;
    EXPECT_EQ(core.ok("clientRules", "{\"version\":\"v\",\"extra\":" + sets + "}"), "{\"version\":\"v\",\"rules\":16000,\"warnings\":[]}");

    std::string words;
    while (words.size() < 2030) words += "aaaa bbbb ";
    std::string device = "{\"ua\":\"" + words + "Roku/DVP-12.5\"";
    for (const char* key : {"avClientInfo", "physicalUnit", "korvaneClient", "friendlyName"})
        device += std::string(",\"") + key + "\":\"" + words + "\"";
    device += "}";
    std::string reply = core.ok("clientIdentify", "{\"device\":" + device + ",\"rules\":\"v\"}");
    EXPECT_EQ(reply.rfind("{\"client\":{\"id\":\"roku\",\"caps\":", 0), 0u) << reply;
    EXPECT_EQ(core.ok("ping"), "{\"pong\":true}");

    std::string refused = "[";
    for (int r = 0; r < 400; ++r) {
        refused += std::string(r ? "," : "") + "{\"id\":\"r" + std::to_string(r) + "\"";
        for (const char* key : {"ua", "avClientInfo", "physicalUnit", "korvaneClient", "friendlyName"})
            refused += std::string(",\"") + key + "\":\"(?:[a-z0-9]{999}){99}" + key + std::to_string(r) + "\"";
        refused += "}";
    }
    refused += "]";
    json::Value result = json::parse(core.ok("clientRules", "{\"version\":\"w\",\"extra\":[{\"source\":\"s\",\"rules\":" + refused + "}]}"));
    const json::Array& warnings = result.get("warnings").array;
    size_t bad = 0, unchecked = 0;
    for (const json::Value& w : warnings) {
        bad += w.string.find(" skipped, bad pattern friendlyName ") != std::string::npos;
        unchecked += w.string.find(" skipped, registration work limit reached") != std::string::npos;
    }
    EXPECT_EQ(result.get("rules").number + static_cast<double>(bad + unchecked), 400);
#if defined(__GLIBCXX__)
    EXPECT_EQ(bad, 400u);  // each of them too large for libstdc++
#else
    EXPECT_GT(unchecked, 0u);  // the library takes them, but checking them all would cost too much
#endif
    EXPECT_EQ(core.ok("ping"), "{\"pong\":true}");
    EXPECT_EQ(core.finish(), 0);
}

}  // namespace
