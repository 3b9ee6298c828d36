#include "devices/pattern.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <regex>

#include "devices/regex_compile.h"

namespace devices {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// False when a repetition count or a back-reference number in the pattern
// is too large for an int, by libc++'s rule: it refuses a count once the
// value read so far reaches INT_MAX / 10 before another digit. libstdc++
// reads such numbers into a long without a check, which is undefined on
// overflow, so they must not reach it; refusing them gives both libraries
// libc++'s answer.
bool numbersFit(std::string_view p) {
    auto fits = [&](size_t& i) {
        int value = 0;
        for (bool first = true; i < p.size() && isDigit(p[i]); ++i, first = false) {
            if (!first && value >= INT_MAX / 10) return false;
            value = value * 10 + (p[i] - '0');
        }
        return true;
    };
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i++];
        if (c == '\\') {
            if (i < p.size() && p[i] >= '1' && p[i] <= '9') {
                if (!fits(i)) return false;
            } else if (i < p.size()) {
                ++i;  // the escaped byte
            }
        } else if (c == '{') {
            if (!fits(i)) return false;
            if (i < p.size() && p[i] == ',' && !fits(++i)) return false;
        } else if (c == '[') {
            // A class ends at the first ']' after its first member (or at
            // once, for []); escapes and [:name:] hide theirs.
            if (i < p.size() && p[i] == '^') ++i;
            if (i < p.size() && p[i] == ']') {
                ++i;
                continue;
            }
            while (i < p.size() && p[i] != ']') {
                if (p[i] == '\\') {
                    i += 2;
                } else if (p[i] == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
                    size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
                    i = close == std::string_view::npos ? p.size() : close + 2;
                } else {
                    ++i;
                }
            }
            ++i;
        }
    }
    return true;
}

// The cost of checking a pattern (see kCheckBudget). For a text that our
// parser did not read, a bound on what the library can build from it: each
// byte yields at most three states (four are charged) unless a count
// repeats them, in which case libstdc++ may go on to its limit, and every
// '[' or '\' may begin a class matcher.
uint64_t checkCost(std::string_view text, const rx::LibraryWork& work) {
    constexpr uint64_t kUnreadCountedStates = 100000;
    if (work.read) return text.size() + work.states + kClassMatcherCost * work.classMatchers;
    bool counted = false;
    uint64_t classes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        counted |= text[i] == '{' && i + 1 < text.size() && isDigit(text[i + 1]);
        classes += text[i] == '[' || text[i] == '\\';
    }
    uint64_t states = counted ? std::max<uint64_t>(kUnreadCountedStates, libraryStateLimit()) : 4 * text.size() + 8;
    return text.size() + states + kClassMatcherCost * classes;
}

}  // namespace

uint64_t libraryStateLimit() {
#ifdef _GLIBCXX_REGEX_STATE_LIMIT
    return _GLIBCXX_REGEX_STATE_LIMIT;
#else
    return 0;
#endif
}

Subject::Subject(std::string_view field) : bytes(field.substr(0, kFieldLimit)), folded(bytes) {
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

std::shared_ptr<const Pattern> Pattern::compile(std::string_view text) {
    PatternCache cache(UINT64_MAX);
    return cache.get(text).pattern;
}

rx::Outcome Pattern::search(const Subject& subject, rx::Scratch& scratch, rx::Budget& budget) const {
    if (!runnable()) return rx::Outcome::Failed;
    const uint64_t limit = std::min(kSearchBudget, budget.left());
    rx::Budget mine(limit);
    // Whether the subject holds a text of every group.
    auto holds = [&](const std::vector<std::vector<std::string>>& groups) {
        for (const auto& group : groups) {
            bool present = false;
            for (const std::string& t : group)
                if (containsText(subject.folded, t, mine)) {
                    present = true;
                    break;
                }
            if (!present) return false;
        }
        return true;
    };
    bool maybe = holds(program_.required);
    if (maybe && !program_.branches.empty())
        maybe = std::any_of(program_.branches.begin(), program_.branches.end(), holds);
    rx::Outcome outcome = rx::Outcome::NoMatch;
    if (mine.exhausted())
        outcome = rx::Outcome::Failed;
    else if (maybe)
        outcome = rx::search(program_, subject.bytes, scratch, mine);
    budget.spend(limit - mine.left());
    return outcome;
}

rx::Outcome Pattern::search(const Subject& subject, rx::Scratch& scratch) const {
    rx::Budget budget(kSearchBudget);
    return search(subject, scratch, budget);
}

const PatternCache::Checked& PatternCache::get(std::string_view text) {
    auto it = done_.find(text);
    if (it == done_.end()) it = done_.emplace(text, check(text)).first;
    return it->second;
}

uint64_t PatternCache::cost(std::string_view text) {
    rx::Program program;
    rx::LibraryWork work;
    rx::compileProgram(text, kFieldLimit, Pattern::instructionLimit(text.size()), program, &work);
    return checkCost(text, work);
}

PatternCache::Checked PatternCache::check(std::string_view text) {
    // Reading the text is the least that a check costs.
    if (!budget_.spend(text.size())) return {};
    if (!numbersFit(text)) return {true, nullptr};
    auto p = std::make_shared<Pattern>();
    rx::LibraryWork work;
    // A pattern that std::regex takes but we cannot run keeps an empty program.
    rx::compileProgram(text, kFieldLimit, Pattern::instructionLimit(text.size()), p->program_, &work);
    // The library would refuse it for its size, after building its states:
    // refuse it without that work.
    if (work.read && libraryStateLimit() && work.states > libraryStateLimit()) return {true, nullptr};
    if (!budget_.spend(checkCost(text, work) - text.size())) return {};
    try {
        std::regex validated(text.begin(), text.end(), std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
        return {true, nullptr};
    }
    return {true, std::move(p)};
}

}  // namespace devices
