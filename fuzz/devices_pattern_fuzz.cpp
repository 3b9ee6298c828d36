// A pattern (the input up to its first line feed) searched over a subject
// (the rest). Checks that the prefilter never rules out a subject that the
// program matches, that starting after a literal prefix finds what starting
// anywhere finds, and, for short subjects and patterns that
// the standard library searches quickly and reads as ECMAScript does, that
// we find a match exactly where std::regex does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "devices/pattern.h"
#include "devices/regex_compile.h"
#include "devices/rules.h"

namespace {

// About 6 ms of the library's work in a release build, far more under the
// sanitizers.
constexpr uint64_t kCheckBudget = 20000;

void check(bool ok) {
    if (!ok) std::abort();
}

// std::regex backtracks without bound, and libstdc++ strays from
// ECMAScript at the start of lookaheads, in \cX and with bytes of 0x80 and
// above (it compares them as signed chars); such patterns are not compared.
bool comparable(std::string_view pattern, std::string_view subject) {
    if (subject.size() > 12 || pattern.size() > 48) return false;
    if (pattern.find("(?") != std::string_view::npos || pattern.find("\\c") != std::string_view::npos) return false;
    for (char c : pattern)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    int quantifiers = 0;
    for (char c : pattern) quantifiers += c == '*' || c == '+' || c == '?' || c == '{';
    return quantifiers <= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\n');
    if (cut == std::string_view::npos || cut > devices::kPatternLimit) return 0;
    std::string_view pattern = input.substr(0, cut), subjectText = input.substr(cut + 1);

    // The library's work per input stays small: a pattern whose check would
    // cost more is left unchecked, as a registration past its budget leaves it.
    devices::PatternCache patterns(kCheckBudget);
    const devices::PatternCache::Checked& checked = patterns.get(pattern);
    if (!checked.checked || !checked.pattern) return 0;
    const auto& compiled = checked.pattern;
    const devices::Subject subject(subjectText);
    devices::rx::Scratch scratch;
    devices::rx::Outcome screened = compiled->search(subject, scratch);

    devices::rx::Program program;
    if (devices::rx::compileProgram(pattern, devices::kFieldLimit, devices::Pattern::instructionLimit(pattern.size()), program)) {
        devices::rx::Budget budget(devices::kSearchBudget);
        devices::rx::Outcome full = devices::rx::search(program, subject.bytes, scratch, budget);
        if (full != devices::rx::Outcome::Failed && screened != devices::rx::Outcome::Failed) check(full == screened);
        // Starting after the literal prefix finds what starting anywhere
        // finds (over short subjects: anywhere, a long overlapping literal
        // spends the whole budget).
        if (!program.prefix.empty() && subject.bytes.size() <= 256) {
            program.prefix.clear();
            devices::rx::Budget again(devices::kSearchBudget);
            devices::rx::Outcome anywhere = devices::rx::search(program, subject.bytes, scratch, again);
            if (full != devices::rx::Outcome::Failed && anywhere != devices::rx::Outcome::Failed) check(full == anywhere);
        }
    }

    if (screened != devices::rx::Outcome::Failed && comparable(pattern, subject.bytes)) {
        std::regex re(pattern.begin(), pattern.end(), std::regex::ECMAScript | std::regex::icase);
        bool found = false;
        try {
            found = std::regex_search(subject.bytes.begin(), subject.bytes.end(), re);
        } catch (const std::regex_error&) {
            return 0;  // its own complexity limit
        }
        check(found == (screened == devices::rx::Outcome::Match));
    }
    return 0;
}
