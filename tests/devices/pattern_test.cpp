#include "devices/pattern.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "devices/regex_compile.h"

namespace {

using devices::Pattern;
using devices::PatternCache;
using devices::Subject;
using devices::rx::Outcome;

std::string repeated(const std::string& part, int n, const std::string& sep = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + part;
    return s;
}

Outcome search(const std::string& pattern, const std::string& subject) {
    auto p = Pattern::compile(pattern);
    if (!p) return Outcome::Failed;
    devices::rx::Scratch scratch;
    return p->search(Subject(subject), scratch);
}

// Our engine must find a match exactly where the standard library does, on
// everything that both standard libraries read alike. Subjects are short,
// so the library's own backtracking stays quick.
TEST(Pattern, AgreesWithTheStandardLibrary) {
    const std::vector<std::string> patterns = {
        "^Mozilla", "Bravia$", "a|b", "(a|ab)c", "x*", "^$", "[A-Z]{2,3}\\d", "[^a-c]", "[^]", "[]",
        "\\bTV\\b", "\\Bv", "a(?=b)", "a(?!b)", "(?=.*b)a", "(a)\\1", "(a|b)\\1", "(?:(a)|b)\\1", "(a*)*\\1x",
        "(a)+\\1", "[[:alpha:]]+[[:digit:]]", "[[:upper:]]", "[[.hyphen.]x]", "[[=a=]]", "\\d+\\.\\d+",
        "\\w\\W", "\\s", "[\\s\\d]", "[a-]", "[-a]", "[a-c-e]", "[\\]x]", "\\x41\\u0042", "\\0", "\\t",
        "[\\b]", "a{0}b", "a{2}", "a{2,}", "a{1,2}?b", "(?:ab){2}", "(a|)+b", ".", ".+\\.", "K", "\\/", "é",
        "[é]", "(?:)", "a||b", "^(?:a|b)*$", "(?:a?){3}a{3}", "x(?:y{0,3}z)+", "^\\w+(?:\\s\\w+)*$",
        "SM-[A-Z]\\d{3,4}[A-Z]?", "(?=.*Android)(?=.*Mobile)", "^(?!.*Android).*Linux",
    };
    const std::vector<std::string> subjects = {
        "",     "a",        "ab",    "abc",   "aab",        "ba",    "A",      "AB1",    "abab", "b",
        "x",    "xyz",      "xyyyz", "TV",    "Smart TV 4", "A1",    "-",      "]",      "a-b",  "d",
        "aaa",  "aaaaaa",   "a\nb",  "\t",    "\x08",       "12.5",  "Bravia", "mozilla/5.0 bravia",
        "é",    "\xc3\xa9", "K",     "k",     "/",          "AB",    "SM-G991B x", "Linux Android Mobile",
        "X11; Linux", "a b c", "\xe2\x84\xaa",
    };
    for (const auto& p : patterns) {
        std::regex re(p, std::regex::ECMAScript | std::regex::icase);
        for (const auto& s : subjects) {
            bool want = std::regex_search(s, re);
            EXPECT_EQ(search(p, s), want ? Outcome::Match : Outcome::NoMatch) << "/" << p << "/ on \"" << s << "\"";
        }
    }
}

// Where one or the other standard library strays from ECMAScript (and from
// the other), we keep to ECMAScript. libc++ never tries a match at the very
// end of a subject that is not empty; both mishandle the context at the
// start of a lookahead.
TEST(Pattern, EcmaScriptWhereTheLibrariesDiffer) {
    struct Case {
        const char* pattern;
        const char* subject;
        Outcome expected;
    } cases[] = {
        {"$", "ab", Outcome::Match},                  // an empty match at the end
        {"\\B", "a.", Outcome::Match},                // only at the end
        {"(?:a*)*$", "b", Outcome::Match},
        {"\\w(?=^b)", "ab", Outcome::NoMatch},        // ^ inside a lookahead is still the subject's start
        {"a(?=\\b)\\w", "ab", Outcome::NoMatch},      // so is the byte before a lookahead
        {"\\cA", "\x01", Outcome::Match},             // a control letter
        {"\\cA", "A", Outcome::NoMatch},
        {"(?:(a)|b){2}\\1", "aba", Outcome::NoMatch}, // captures reset with each iteration
        {"[Z-a]", "z", Outcome::Match},               // a range folds like its members
        {"[Z-a]", "_", Outcome::Match},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.pattern, c.subject), c.expected) << c.pattern << " on " << c.subject;
}

TEST(Pattern, ValidityIsTheStandardLibrarys) {
    for (const char* bad : {"(", "a)", "[", "a{2,1}", "*a", "\\", "(?<=a)b", "a{", "\\x4", "[[:nosuch:]]"})
        EXPECT_EQ(Pattern::compile(bad), nullptr) << bad;
    for (const char* good : {"a", "", "[[:alpha:]]", "(?!x)", "[]", "a{0}", "\\u0041"})
        EXPECT_NE(Pattern::compile(good), nullptr) << good;
    // Counts too large for an int are refused before they reach the
    // library, which (libstdc++) would overflow reading them; inside a
    // class or escaped, digits are no count.
    for (const char* big : {"a{2147483640}", "a{0,99999999999999999999999}", "a{2,48888888888888888888888881}",
                            "(a)\\99999999999999999999999"})
        EXPECT_EQ(Pattern::compile(big), nullptr) << big;
    for (const char* fine : {"a{1,00000000000000000000002}", "[{99999999999}]", "\\099999999999999999999"})
        EXPECT_NE(Pattern::compile(fine), nullptr) << fine;
}

TEST(Pattern, CountsBeyondTheFieldNeverMatch) {
    std::string field(devices::kFieldLimit, 'a');
    // Clamped to the field: these compile small and still match.
    EXPECT_EQ(search("a{0,5000}$", field), Outcome::Match);
    EXPECT_EQ(search("^a{2048}$", field), Outcome::Match);
    EXPECT_EQ(search("^(?:a?){5000}$", field), Outcome::Match);
    EXPECT_EQ(search("a{2049}", field + "a"), Outcome::NoMatch);  // the field is cut to 2048 bytes
    EXPECT_EQ(search("(?:x|a){3000}", field), Outcome::NoMatch);
    // Too large to run (the standard library takes it): the search fails.
    auto huge = Pattern::compile("(?:ab){100}(?:cd){100}(?:ef){100}");
    ASSERT_NE(huge, nullptr);
    EXPECT_FALSE(huge->runnable());
}

// No pattern may stall the service: every search over a 2048-byte field,
// with any of these patterns, ends within the step budget, either with the
// right answer or as a failed search (budget spent), which counts as no
// match. A right answer here means the search finished inside the budget, so
// the expected outcomes are the bound; no clock is needed. The matcher's
// stack use does not grow with the field either: the simulation is iterative.
TEST(Pattern, HostilePatternsEndQuickly) {
    const std::string as(2047, 'a');
    struct Case {
        std::string pattern;
        std::string subject;
        Outcome expected;
    } cases[] = {
        // Nested quantifiers.
        {"(a*)*[bc]", as + "!", Outcome::NoMatch},
        {"(a+)+$", as + "!", Outcome::NoMatch},
        {"(?:a|a)*[bc]", as + "!", Outcome::NoMatch},
        {"(x+x+)+y", std::string(2048, 'x'), Outcome::NoMatch},
        {"(?:.*)*(?:.*)*[bc]", as + "!", Outcome::NoMatch},
        // 140 loops, all alive at every position: more steps than one
        // search may take.
        {repeated("(?:a*", 140) + repeated(")*", 140) + "[bc]", as + "!", Outcome::Failed},
        {repeated("(?:a*", 140) + repeated(")*", 140) + "[bc]", std::string(200, 'a') + "!", Outcome::NoMatch},
        // Overlapping and long alternations.
        {"(?:a|aa|aaa)*[bc]", as + "!", Outcome::NoMatch},
        {"(?:" + repeated("a", 340, "|") + ")*[bc]", as + "!", Outcome::Failed},
        {repeated("aaaa", 200, "|") + "b", as + "b", Outcome::Match},
        // Lookaheads at every position.
        {"(?=(a*)*[bc])", as + "!", Outcome::NoMatch},
        {"(?=.*(?=.*(?=.*[bc])))", as + "!", Outcome::NoMatch},
        {repeated("(?=.*a)", 60) + "(?!.*b)", as, Outcome::Match},
        // Back-references need backtracking: the budget ends them.
        {"(a*)*\\1[bc]", as + "!", Outcome::Failed},
        {"((a+)+)+\\1[bc]", as + "!", Outcome::Failed},
        {"^(a|a)*\\1$", as, Outcome::Match},
        // Deep nesting of groups, in a pattern of 1024 bytes.
        {repeated("(", 511) + "a" + repeated(")", 511), as, Outcome::Match},
        {repeated("(?=", 250) + "a" + repeated(")", 250), as, Outcome::Match},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.pattern.size(), 1024u) << c.pattern;
        EXPECT_EQ(search(c.pattern, c.subject), c.expected) << c.pattern.substr(0, 60);
    }
}

// A literal, or a pattern that begins with one, is found in one pass over
// the field however its text overlaps itself, and only the rest of the
// pattern runs after each occurrence: at the bounds (a pattern of 1024
// bytes, a field of 2048) such a search never spends its budget. Each one
// here takes less than a sixteenth of it.
TEST(Pattern, LongLiteralsAndLiteralPrefixesKeepWithinTheBudget) {
    const std::string a1024(1024, 'a'), a2048(2048, 'a');
    // A user agent written as a literal pattern: its punctuation escaped.
    const std::string agent = repeated("Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A.230901.001) Chrome/117.0 ", 14);
    std::string escaped, text;
    for (char c : agent) {
        std::string piece = std::string(std::string_view(".()/").find(c) != std::string_view::npos ? "\\" : "") + c;
        if (escaped.size() + piece.size() > 1024) break;
        escaped += piece;
        text += c;
    }
    struct Case {
        std::string pattern, subject;
        Outcome expected;
    } cases[] = {
        {a1024, a1024, Outcome::Match},
        {a1024, std::string(1024, 'A'), Outcome::Match},  // folded
        {a1024, a2048, Outcome::Match},
        {a1024, std::string(1023, 'a'), Outcome::NoMatch},
        {a1024, std::string(1023, 'a') + "b" + std::string(1024, 'a'), Outcome::Match},
        {std::string(1023, 'a') + "b", std::string(2047, 'a') + "b", Outcome::Match},  // ends the field
        {std::string(1023, 'a') + "b", a2048, Outcome::NoMatch},
        {repeated("ab", 512), repeated("ab", 1024), Outcome::Match},
        {repeated("ab", 512), repeated("ab", 511) + "a" + repeated("ab", 511), Outcome::NoMatch},
        {escaped, text, Outcome::Match},
        {escaped, "x" + text + "x", Outcome::Match},
        {escaped, text.substr(1), Outcome::NoMatch},
        // A literal prefix with a tail.
        {std::string(1000, 'a') + "\\d+$", std::string(2040, 'a') + "12345678", Outcome::Match},
        {std::string(1000, 'a') + "\\d+$", std::string(2040, 'a') + "1234567x", Outcome::NoMatch},
        {std::string(1016, 'a') + ".*b", a2048, Outcome::NoMatch},
        {std::string(1016, 'a') + "[^b]*$", a2048, Outcome::Match},
        {std::string(1016, 'a') + "(?=a{8})", a2048, Outcome::Match},
        // ... with a back-reference, which the backtracking search needs.
        {std::string(1018, 'a') + "(b)\\1", std::string(2046, 'a') + "bb", Outcome::Match},
        {std::string(1018, 'a') + "(b)\\1", a2048, Outcome::NoMatch},
        {std::string(1016, 'a') + "(a+)\\1$", a2048, Outcome::Match},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.pattern.size(), 1024u) << c.pattern.substr(0, 40);
        auto p = Pattern::compile(c.pattern);
        ASSERT_NE(p, nullptr) << c.pattern.substr(0, 40);
        devices::rx::Scratch scratch;
        devices::rx::Budget budget(devices::kSearchBudget);
        EXPECT_EQ(p->search(Subject(c.subject), scratch, budget), c.expected) << c.pattern.substr(0, 40);
        EXPECT_LT(devices::kSearchBudget - budget.left(), devices::kSearchBudget / 16) << c.pattern.substr(0, 40);
    }
}

// libstdc++ copies the states of a counted repetition once per count and
// refuses a pattern past a fixed number of states, once it has built them.
// We count them as its compiler does: for each shape, the largest count
// that we let through is one that the library takes, and the next one, which
// it refuses, we refuse without it (a check whose budget could not pay for
// the library's work still gives the verdict).
TEST(Pattern, RefusedForItsSizeBeforeTheLibrarySeesIt) {
    const uint64_t limit = devices::libraryStateLimit();
    if (!limit) GTEST_SKIP() << "this standard library has no limit of states";
    const std::function<std::string(uint64_t)> shapes[] = {
        [](uint64_t k) { return "(?:[a-z0-9]{999}){" + std::to_string(k) + "}"; },
        [](uint64_t k) { return "a{" + std::to_string(k) + "}"; },
        [](uint64_t k) { return "x{2," + std::to_string(k) + "}"; },
        [](uint64_t k) { return "(?:ab|c?){" + std::to_string(k) + ",}"; },
        [](uint64_t k) { return "(a)(?=b)\\1(?:(d)e+|f|){3," + std::to_string(k) + "}?$"; },
        [](uint64_t k) { return "^(?:(?:\\w\\s?){9}(?!x)){" + std::to_string(k) + "}$"; },
    };
    auto states = [](const std::string& pattern) {
        devices::rx::Program program;
        devices::rx::LibraryWork work;
        devices::rx::compileProgram(pattern, devices::kFieldLimit, Pattern::instructionLimit(pattern.size()), program, &work);
        EXPECT_TRUE(work.read) << pattern;
        return work.states;
    };
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    for (const auto& shape : shapes) {
        uint64_t lo = 10, hi = 1000000;  // states(shape(lo)) fit, states(shape(hi)) do not
        ASSERT_LE(states(shape(lo)), limit);
        ASSERT_GT(states(shape(hi)), limit);
        while (hi - lo > 1) {
            uint64_t mid = (lo + hi) / 2;
            (states(shape(mid)) <= limit ? lo : hi) = mid;
        }
        const std::string fits = shape(lo), over = shape(hi);
        EXPECT_NO_THROW(std::regex(fits, flags)) << fits;
        EXPECT_THROW(std::regex(over, flags), std::regex_error) << over;
        EXPECT_NE(Pattern::compile(fits), nullptr) << fits;
        PatternCache small(over.size() + 1);
        EXPECT_TRUE(small.get(over).checked) << over;
        EXPECT_EQ(small.get(over).pattern, nullptr) << over;
    }
}

// Checks are held to a budget per registration, in units of the library's
// work: a text costs its length, the states that libstdc++ builds for it
// and 128 for each bracket or class escape; a text our parser does not read
// costs what the library could build from it at most. Within the budget the
// verdicts are the library's; each distinct text is checked once; from the
// first text that does not fit, no new text is checked.
TEST(Pattern, ChecksKeepWithinTheirBudget) {
    struct Cost {
        std::string text;
        uint64_t cost;
    } costs[] = {
        {"ab", 2 + 6},
        {"[a-z]\\d", 7 + 6 + 2 * 128},
        {"(?:a{3}){2}", 11 + 28},
        {"(", 1 + 12 + 0},            // not read, no count: at most 4 states a byte
        {"a{2}(", 5 + 100000},        // not read, a count: as many as the library takes
        {"[{3}(\\", 6 + 100000 + 2 * 128},
    };
    for (const auto& c : costs) EXPECT_EQ(PatternCache::cost(c.text), c.cost) << c.text;

    const std::string cheap = "Bravia", invalid = "([", classes = "[a-z]{2}\\d+";
    PatternCache cache(PatternCache::cost(cheap) + PatternCache::cost(invalid) + PatternCache::cost(classes));
    auto first = cache.get(cheap).pattern;
    EXPECT_NE(first, nullptr);
    EXPECT_TRUE(cache.get(invalid).checked);
    EXPECT_EQ(cache.get(invalid).pattern, nullptr);
    EXPECT_NE(cache.get(classes).pattern, nullptr);
    EXPECT_EQ(cache.get(cheap).pattern, first);  // checked once, shared
    EXPECT_FALSE(cache.get("x{2}").checked);     // nothing left
    EXPECT_FALSE(cache.get("").checked);         // not even for the cheapest

    PatternCache partial(PatternCache::cost(cheap) + PatternCache::cost(classes) - 1);
    EXPECT_TRUE(partial.get(cheap).checked);
    EXPECT_FALSE(partial.get(classes).checked);
    EXPECT_FALSE(partial.get("a").checked);  // from the first that did not fit on
}

// Literal texts are looked up before any search, each lookup charged to the
// search's budget.
TEST(Pattern, TextLookupsAreCharged) {
    struct Case {
        std::string folded, text;
        bool found;
    } cases[] = {
        {"mozilla/5.0 bravia", "bravia", true}, {"bravia", "bravia", true}, {"braviA", "bravia", false},
        {"brav", "bravia", false},              {"abc", "", true},          {std::string(2047, 'a') + "b", "aab", true},
        {std::string(2048, 'a'), std::string(63, 'a') + "b", false},
    };
    for (const auto& c : cases) {
        devices::rx::Budget budget(100000);
        EXPECT_EQ(devices::containsText(c.folded, c.text, budget), c.found) << c.text;
        EXPECT_LT(budget.left(), 100000u + (c.text.empty() ? 1 : 0)) << c.text;
    }
    // Every candidate costs a step: 1,985 of them do not fit in 1,000.
    devices::rx::Budget small(1000);
    EXPECT_FALSE(devices::containsText(std::string(2048, 'a'), std::string(63, 'a') + "b", small));
    EXPECT_TRUE(small.exhausted());
}

// A pattern that is one alternation is searched only when one of its
// branches has all of its texts in the field: a field full of the first
// text of a branch (SmartTV) costs lookups, not a walk over its bytes.
TEST(Pattern, AnAlternationNeedsOneWholeBranch) {
    std::string field;
    while (field.size() < devices::kFieldLimit) field += "Mozilla/5.0 (Web0S; Linux/SmartTV) Chrome/87.0 ";
    struct Case {
        std::string subject;
        Outcome expected;
    } cases[] = {
        {field, Outcome::NoMatch},
        {field + "QXZJ", Outcome::NoMatch},  // beyond the field's 2048 bytes
        {field.substr(0, 2000) + "QXZJ", Outcome::Match},
        {"xQXZJVTV", Outcome::Match},
        {"QXZJ SmartTV", Outcome::NoMatch},
    };
    auto p = Pattern::compile("SmartTV.*QXZJ|QXZJVTV");
    ASSERT_NE(p, nullptr);
    for (const auto& c : cases) {
        devices::rx::Scratch scratch;
        devices::rx::Budget budget(devices::kSearchBudget);
        EXPECT_EQ(p->search(Subject(c.subject), scratch, budget), c.expected) << c.subject.substr(c.subject.size() - 12);
        if (c.expected == Outcome::NoMatch) {
            EXPECT_LT(devices::kSearchBudget - budget.left(), 1000u) << c.subject.substr(c.subject.size() - 12);
        }
    }
}

}  // namespace
