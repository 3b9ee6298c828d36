// The patterns of client rules: ECMAScript regular expressions, matched
// case-insensitively (ASCII) anywhere in a device field.
//
// Which patterns are valid is exactly what the platform's std::regex accepts
// in ECMAScript mode with icase. Matching does not use std::regex: its
// backtracking has no bound (`(a*)*b` over 2048 bytes never ends, and its
// recursion grows with the subject), so valid patterns are compiled again
// into our own program (regex_compile.h) and searched with a step budget
// (regex_search.h). A search that spends its budget, or a pattern that our
// compiler does not read or that would compile too large, "fails during the
// search": the field does not match.
//
// Building a std::regex only to learn whether a pattern is valid has a cost
// of its own, which the pattern chooses: libstdc++ copies a counted
// repetition's states once per count (up to its limit of states, past which
// it refuses the pattern) and prepares every bracket for all 256 bytes. So
// patterns are checked through a PatternCache, which estimates that cost
// before the library sees a pattern, holds a registration to a budget of
// it, and refuses at once what the library would refuse for its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "devices/regex_program.h"
#include "devices/regex_search.h"

namespace devices {

// Device fields are searched in their first kFieldLimit bytes only.
inline constexpr size_t kFieldLimit = 2048;
// Steps one search may take: about 1.5 ms on the development machine. A
// program visits each of its instructions at most once per subject
// position, so only large programs over long fields come near it; a literal
// prefix is found in one pass of at most its length plus twice the field's.
inline constexpr uint64_t kSearchBudget = uint64_t{1} << 19;
// Work that checking the patterns of one registration may take, in units
// of about the time that libstdc++ takes to build one state of its
// automaton (0.3 µs on the development machine, so the whole budget takes
// 2 to 3 s there): a pattern costs its length, the states that libstdc++
// builds for it and kClassMatcherCost per bracket or class escape, whose
// matcher it prepares for every byte. A registration of 8 × 2,000 rules of
// the usual shapes takes 29% of it. libc++ builds no copies and its
// brackets cost little, so the budget takes it far less time.
inline constexpr uint64_t kCheckBudget = uint64_t{1} << 23;
inline constexpr uint64_t kClassMatcherCost = 128;

// The number of states past which the platform's std::regex refuses a
// pattern as too large (libstdc++), or 0 when it has no such limit (libc++,
// which does not copy repetitions).
uint64_t libraryStateLimit();

// Whether `text` occurs in `folded`, charging one step per 64 bytes of
// `folded` and one per candidate position and per 64 bytes compared; false
// also when the budget does not cover the lookup (it is then exhausted).
// Inline: the screen of a registration makes tens of thousands of lookups
// per identification.
inline bool containsText(std::string_view folded, std::string_view text, rx::Budget& budget) {
    if (text.empty()) return true;
    if (text.size() > folded.size()) return budget.spend(1) && false;
    const char* at = folded.data();
    const char* const last = at + (folded.size() - text.size());  // the last place it may begin
    uint64_t candidates = 0;
    bool found = false;
    while (at <= last) {
        const auto* hit = static_cast<const char*>(std::memchr(at, text[0], static_cast<size_t>(last - at) + 1));
        if (!hit) break;
        ++candidates;
        if (std::memcmp(hit, text.data(), text.size()) == 0) {
            found = true;
            break;
        }
        at = hit + 1;
    }
    // The scan, at most the whole field, and each comparison; one lookup
    // takes a few thousand steps at most, so it is charged whole, after it.
    return budget.spend(1 + folded.size() / 64 + candidates * (1 + text.size() / 64)) && found;
}

// A device field prepared once for every pattern that searches it.
struct Subject {
    explicit Subject(std::string_view field);
    std::string_view bytes;  // at most kFieldLimit bytes of the field
    std::string folded;      // the same with ASCII letters in lower case
};

class Pattern {
public:
    // Null when std::regex refuses the text. No budget: for texts that the
    // program itself holds.
    static std::shared_ptr<const Pattern> compile(std::string_view text);
    // Instructions a pattern of this many bytes may compile to: room for
    // what each byte can produce and for modest counted repetitions, but no
    // more, so that memory stays proportional to the text the client sent.
    static size_t instructionLimit(size_t patternBytes) { return 256 + 4 * patternBytes; }

    // One search of at most kSearchBudget steps, taken from `budget` (and
    // fewer when it has fewer left): Failed when they do not suffice.
    rx::Outcome search(const Subject& subject, rx::Scratch& scratch, rx::Budget& budget) const;
    rx::Outcome search(const Subject& subject, rx::Scratch& scratch) const;

    // False when searches always fail (a pattern we cannot run).
    bool runnable() const { return !program_.insts.empty(); }
    // Lower-cased texts that a matching subject contains: at least one of
    // each group.
    const std::vector<std::vector<std::string>>& requiredTexts() const { return program_.required; }

private:
    friend class PatternCache;
    rx::Program program_;
};

// Checks and compiles the patterns of one registration: each distinct text
// once, and no more work in all than the budget. Keeps views of the texts
// it is given, which must outlive it.
class PatternCache {
public:
    explicit PatternCache(uint64_t budget = kCheckBudget) : budget_(budget) {}

    struct Checked {
        bool checked = false;                     // false: the budget did not cover it
        std::shared_ptr<const Pattern> pattern;  // null when refused (or not checked)
    };
    // From the first text whose estimated cost does not fit the budget
    // left, no new text is checked.
    const Checked& get(std::string_view text);

    // What checking `text` costs, in the units of the budget.
    static uint64_t cost(std::string_view text);

private:
    Checked check(std::string_view text);

    rx::Budget budget_;
    std::unordered_map<std::string_view, Checked> done_;
};

}  // namespace devices
