#include "devices/rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devices/text_forms.h"
#include "json/value.h"

namespace {

using devices::BuiltinSet;
using devices::ClientRule;
using devices::compileRules;
using devices::DeviceFields;
using devices::Notes;

std::vector<ClientRule> compile(const std::string& rulesJson, const std::string& source, Notes& notes,
                                const std::vector<ClientRule>& likeSet = {}) {
    return compileRules(json::parse(rulesJson), source, notes, likeSet);
}

std::vector<std::string> ids(const std::vector<ClientRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.id + (r.hasCaps ? "+caps" : ""));
    return out;
}

TEST(Rules, CompileKeepsGoodRulesAndNotesTheRest) {
    struct Case {
        std::string name, rules;
        std::vector<std::string> ids, notes;
    } cases[] = {
        {"not an array", "5", {}, {"s: no \"rules\" array, ignored"}},
        {"object", "{\"rules\":[]}", {}, {"s: no \"rules\" array, ignored"}},
        {"empty", "[]", {}, {}},
        {"no ids", "[{\"ua\":\"x\"},7,{\"id\":\"\"},{\"id\":5},null]", {},
         {"s: rule 0 has no id, skipped", "s: rule 1 has no id, skipped", "s: rule 2 has no id, skipped",
          "s: rule 3 has no id, skipped", "s: rule 4 has no id, skipped"}},
        {"last bad field is reported", "[{\"id\":\"r\",\"ua\":\"(\",\"friendlyName\":5}]", {},
         {"s: rule r skipped, bad pattern friendlyName 5"}},
        {"null pattern is bad", "[{\"id\":\"r\",\"physicalUnit\":null,\"ua\":\"ok\"}]", {},
         {"s: rule r skipped, bad pattern physicalUnit null"}},
        {"pattern text in notes", "[{\"id\":\"tv-x\",\"ua\":\"([\"}]", {}, {"s: rule tv-x skipped, bad pattern ua \"([\""}},
        {"object pattern", "[{\"id\":\"o\",\"korvaneClient\":{\"b\":1,\"a\":[\"\\n\"]}}]", {},
         {"s: rule o skipped, bad pattern korvaneClient {\"a\":[\"\\n\"],\"b\":1}"}},
        {"caps and no caps", "[{\"id\":\"a\",\"ua\":\"x\"},{\"id\":\"b\",\"ua\":\"x\",\"caps\":{}},{\"id\":\"c\",\"caps\":0,\"like\":\"b\"}]",
         {"a", "b+caps", "c+caps"}, {}},
        {"like falsy", "[{\"id\":\"a\",\"like\":\"\"},{\"id\":\"b\",\"like\":0},{\"id\":\"c\",\"like\":null,\"caps\":false}]",
         {"a", "b", "c"}, {}},
        {"like names nothing", "[{\"id\":\"d\",\"like\":[\"p\",\"q\"]},{\"id\":\"e\",\"like\":true},{\"id\":\"f\",\"like\":\"zz\"},{\"id\":\"g\",\"like\":{}}]",
         {"d", "e", "f", "g"},
         {"s: rule d: like \"p,q\" names no rule with capabilities", "s: rule e: like \"true\" names no rule with capabilities",
          "s: rule f: like \"zz\" names no rule with capabilities",
          "s: rule g: like \"[object Object]\" names no rule with capabilities"}},
        {"like looks back only", "[{\"id\":\"x\",\"like\":\"b\"},{\"id\":\"b\",\"caps\":1}]", {"x", "b+caps"},
         {"s: rule x: like \"b\" names no rule with capabilities"}},
        {"first of equal ids decides", "[{\"id\":\"b\"},{\"id\":\"b\",\"caps\":1},{\"id\":\"x\",\"like\":\"b\"}]",
         {"b", "b+caps", "x"}, {"s: rule x: like \"b\" names no rule with capabilities"}},
    };
    for (const auto& c : cases) {
        Notes notes;
        auto rules = compile(c.rules, "s", notes);
        EXPECT_EQ(ids(rules), c.ids) << c.name;
        EXPECT_EQ(notes, c.notes) << c.name;
    }
}

TEST(Rules, PatternLengthLimit) {
    Notes notes;
    std::string ok(1024, 'a'), tooLong(1025, 'a');
    auto rules = compile("[{\"id\":\"ok\",\"ua\":\"" + ok + "\"},{\"id\":\"long\",\"ua\":\"" + tooLong + "\"}]", "s", notes);
    EXPECT_EQ(ids(rules), std::vector<std::string>{"ok"});
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "s: rule long skipped, bad pattern ua \"" + tooLong + "\"");
}

TEST(Rules, LikeSharesTheNamedCapsAndFallsBackOnTheLikeSet) {
    Notes notes;
    auto base = compile("[{\"id\":\"base\",\"caps\":{\"hd\":true}},{\"id\":\"bare\"}]", "b", notes);
    auto rules = compile("[{\"id\":\"x\",\"like\":\"base\"},{\"id\":\"base\",\"caps\":{\"sd\":true}},{\"id\":\"y\",\"like\":\"base\"},"
                         "{\"id\":\"z\",\"like\":\"bare\"}]",
                         "s", notes, base);
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].caps.get(), base[0].caps.get());  // the very same value
    EXPECT_EQ(rules[2].caps.get(), rules[1].caps.get());  // this array first
    EXPECT_FALSE(rules[3].hasCaps);
    EXPECT_EQ(notes, Notes{"s: rule z: like \"bare\" names no rule with capabilities"});
    // Copies share compiled patterns too.
    auto withPattern = compile("[{\"id\":\"p\",\"ua\":\"x\"}]", "s", notes);
    ClientRule copy = withPattern[0];
    EXPECT_EQ(copy.patterns[0].get(), withPattern[0].patterns[0].get());
}

TEST(Rules, MatchTriesEachFieldTheRuleAndDeviceBothHave) {
    Notes notes;
    auto rules = compile("[{\"id\":\"r\",\"ua\":\"^Mozilla\",\"friendlyName\":\"Bravia\"},{\"id\":\"e\",\"ua\":\"^$\"},{\"id\":\"none\"},"
                         "{\"id\":\"slow\",\"ua\":\"(a*)*\\\\1[bc]\",\"friendlyName\":\"TV\"}]",
                         "s", notes);
    ASSERT_EQ(rules.size(), 4u);
    auto fields = [](std::optional<std::string> ua, std::optional<std::string> name) {
        DeviceFields f;
        f.values[0] = std::move(ua);
        f.values[4] = std::move(name);
        return f;
    };
    struct Case {
        size_t rule;
        DeviceFields device;
        bool match;
    } cases[] = {
        {0, fields("mozilla/5.0", std::nullopt), true},   // case folded
        {0, fields(std::nullopt, "TV"), false},
        {0, fields("Opera", "Sony BRAVIA"), true},         // the second field suffices
        {0, fields(std::nullopt, std::nullopt), false},
        {1, fields("", std::nullopt), true},               // an empty value is searched
        {1, fields(std::nullopt, std::nullopt), false},
        {2, fields("anything", "anything"), false},        // no patterns, no match
        // A search that spends its budget is no match; the next field still counts.
        {3, fields(std::string(2047, 'a') + "!", "My TV"), true},
        {3, fields(std::string(2047, 'a') + "!", "Radio"), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(devices::matchRule(rules[cases[i].rule], cases[i].device), cases[i].match) << "case " << i;
}

// Built-in entries pass capabilities along chains of `like` of at most 8
// steps; a ninth step would load an entry at depth 9, which fails.
TEST(Rules, BuiltinLikeChainsEndAtEightSteps) {
    std::vector<std::string> texts = {"{\"id\":\"e0\",\"ua\":\"x\",\"caps\":{\"n\":0}}"};
    for (int i = 1; i <= 9; ++i)
        texts.push_back("{\"id\":\"e" + std::to_string(i) + "\",\"like\":\"e" + std::to_string(i - 1) + "\"}");
    BuiltinSet set(texts);
    Notes notes;
    auto eight = set.load(8, 0, notes);
    ASSERT_TRUE(eight);
    EXPECT_TRUE(eight->hasCaps);
    EXPECT_TRUE(notes.empty());
    auto nine = set.load(9, 0, notes);
    ASSERT_TRUE(nine);
    EXPECT_FALSE(nine->hasCaps);
    EXPECT_EQ(notes, Notes{"clients.json: rule e9: like \"e8\" names no rule with capabilities"});
    EXPECT_FALSE(set.load(0, 9, notes));
    // The whole list loads (with that note); caps travel by sharing.
    notes.clear();
    auto all = set.compileAll(notes);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_TRUE(all[8].hasCaps);
    EXPECT_EQ(devices::jsonText(*all[8].caps), devices::jsonText(*all[0].caps));
    EXPECT_EQ(notes.size(), 1u);
}

TEST(Rules, BuiltinEntriesThatFail) {
    BuiltinSet set({"{\"id\":\"a\",\"caps\":1}", "[1]", "{\"ua\":\"x\"}", "{\"id\":\"b\",\"ua\":\"(\"}", "not json",
                    "{\"id\":\"c\",\"like\":\"a\",\"caps\":null}", "{\"id\":\"d\",\"like\":\"a\"}"});
    Notes notes;
    EXPECT_TRUE(set.load(0, 0, notes));
    EXPECT_FALSE(set.load(1, 0, notes));  // not an object
    EXPECT_FALSE(set.load(2, 0, notes));  // no id: noted with index 0
    EXPECT_FALSE(set.load(3, 0, notes));
    EXPECT_FALSE(set.load(4, 0, notes));
    auto c = set.load(5, 0, notes);  // a caps member, even null, stops the search for `like`
    auto d = set.load(6, 0, notes);
    ASSERT_TRUE(c && d);
    EXPECT_FALSE(c->hasCaps);
    EXPECT_TRUE(d->hasCaps);
    EXPECT_EQ(notes, (Notes{"clients.json: rule 0 has no id, skipped", "clients.json: rule b skipped, bad pattern ua \"(\"",
                            "clients.json: rule c: like \"a\" names no rule with capabilities"}));
    // All or nothing: the first failing entry empties the list.
    notes.clear();
    EXPECT_TRUE(set.compileAll(notes).empty());
    EXPECT_EQ(notes, Notes{"clients.json: unreadable, ignored"});
}

TEST(Rules, TheBuiltinListLoadsWhole) {
    Notes notes;
    auto rules = devices::compileBuiltinRules(notes);
    EXPECT_TRUE(notes.empty()) << notes.front();
    ASSERT_EQ(rules.size(), 15u);
    for (const auto& r : rules) {
        EXPECT_TRUE(r.hasCaps) << r.id;
        for (const auto& p : r.patterns) {
            if (p) {
                EXPECT_TRUE(p->runnable()) << r.id;
            }
        }
        // One shape for every family.
        for (const char* key : {"form", "containers", "video", "audio", "maxChannels"})
            EXPECT_TRUE(r.caps->has(key)) << r.id << " " << key;
    }
}

// Checking the patterns of a registration has a budget: a rule with a
// pattern that it no longer covers is skipped with a note of its own (even
// when another of its fields is bad), whether or not its other patterns
// were checked; a text checked before keeps its verdict, and rules without
// patterns need no check.
TEST(Rules, RulesBeyondTheCheckBudgetAreSkipped) {
    using devices::PatternCache;
    PatternCache patterns(PatternCache::cost("Foo") + PatternCache::cost("(") + PatternCache::cost("Bar"));
    Notes notes;
    auto rules = compileRules(
        json::parse("[{\"id\":\"a\",\"ua\":\"Foo\",\"caps\":{\"x\":1}},{\"id\":\"bad\",\"ua\":\"(\"},"
                    "{\"id\":\"late\",\"ua\":\"Bar\",\"friendlyName\":\"Baz\",\"caps\":1},{\"id\":\"bare\",\"caps\":1},"
                    "{\"id\":\"l2\",\"like\":\"late\"},{\"id\":\"again\",\"avClientInfo\":\"Foo\"},"
                    "{\"id\":\"mixed\",\"ua\":5,\"friendlyName\":\"Qux\"},{\"id\":\"long\",\"ua\":\"" + std::string(1025, 'x') + "\"}]"),
        "s", notes, {}, patterns);
    EXPECT_EQ(ids(rules), (std::vector<std::string>{"a+caps", "bare+caps", "l2", "again"}));
    EXPECT_EQ(notes, (Notes{"s: rule bad skipped, bad pattern ua \"(\"", "s: rule late skipped, registration work limit reached",
                            "s: rule l2: like \"late\" names no rule with capabilities",
                            "s: rule mixed skipped, registration work limit reached",
                            "s: rule long skipped, bad pattern ua \"" + std::string(1025, 'x') + "\""}));
}

// The searches of one identification share its budget: once it is spent,
// nothing more is looked up or searched, and every rule after counts as
// not matching, even one whose text is right there.
TEST(Rules, SearchesShareTheBudgetOfTheCall) {
    Notes notes;
    auto rules = compile("[{\"id\":\"hostile\",\"ua\":\"^(\\\\w+\\\\s?)*\\\\1$\",\"friendlyName\":\"^(\\\\w+\\\\s?)*\\\\1$\"},"
                         "{\"id\":\"late\",\"ua\":\"Roku\"}]",
                         "s", notes);
    ASSERT_EQ(rules.size(), 2u) << notes.front();
    std::string words;
    while (words.size() < 2000) words += "aaaa bbbb ";
    DeviceFields fields;
    fields.values[0] = words + "Roku/DVP";
    fields.values[4] = words;
    const devices::Device device(fields);
    const devices::RuleScreen screen(rules);
    devices::rx::Scratch scratch;

    // One and a half searches' worth: the first field spends a whole one,
    // the second the rest.
    devices::rx::Budget budget(devices::kSearchBudget * 3 / 2);
    EXPECT_FALSE(devices::matchRule(rules[0], device, scratch, budget));
    EXPECT_TRUE(budget.exhausted());
    EXPECT_FALSE(screen.mayMatch(1, device, budget));
    EXPECT_FALSE(devices::matchRule(rules[1], device, scratch, budget));

    devices::rx::Budget fresh(devices::kSearchBudget);
    EXPECT_TRUE(screen.mayMatch(1, device, fresh));
    EXPECT_TRUE(devices::matchRule(rules[1], device, scratch, fresh));
}

// The built-in rules get a budget of their own after the registered ones,
// and never come near it: all 15 together, over devices whose five fields
// hold 2048 bytes made to keep their searches busy, take less than one
// search's budget, a thirty-second of theirs.
TEST(Rules, TheBuiltinRulesStayFarFromTheirBudget) {
    auto fill = [](const std::string& part) {
        std::string s;
        while (s.size() < devices::kFieldLimit) s += part;
        return s.substr(0, devices::kFieldLimit);
    };
    std::mt19937 random(5);
    std::string noise;
    while (noise.size() < devices::kFieldLimit) noise += static_cast<char>(random() % 256);
    const std::string devices[] = {
        fill("a"),
        fill("Tizen TV SMART-TV Web0S webOS NetCast BRAVIA Viera SHIELD Android TV GoogleTV CrKey/ AFTMM Roku/DVP- "
             "(Apple TV; tvOS PlayStation Xbox DLNADOC/1.50 UPnP/1.0 Kodi/ XBMC/ VLC/ Korvane [TV] Samsung [LG] KD-5 "
             "cn=\"Sony Corporation\"; mn=\"BRAVIA pa=\"BRAVIA "),
        fill("TizenSMART-TVTizenWebOSTVBRAVIAX"),
        fill("Tizen "),
        fill("cn=\"Sony Corporation\";      "),
        noise,
    };
    for (const std::string& value : devices) {
        DeviceFields fields;
        for (auto& f : fields.values) f = value;
        const devices::Device device(fields);
        devices::rx::Scratch scratch;
        devices::rx::Budget budget(devices::kIdentifyBudget);
        for (size_t i = 0; i < devices::builtinRules().size(); ++i) {
            Notes scratchNotes;
            auto rule = devices::loadBuiltinRule(i, 0, scratchNotes);
            ASSERT_TRUE(rule);
            devices::matchRule(*rule, device, scratch, budget);
        }
        EXPECT_LT(devices::kIdentifyBudget - budget.left(), devices::kSearchBudget) << value.substr(0, 40);
    }
}

}  // namespace
