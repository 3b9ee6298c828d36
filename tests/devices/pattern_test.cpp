#include "devices/pattern.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using devices::Pattern;
using devices::Subject;
using devices::rx::Outcome;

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
    auto repeated = [](const std::string& part, int n, const std::string& sep = "") {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? sep : "") + part;
        return s;
    };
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

}  // namespace
