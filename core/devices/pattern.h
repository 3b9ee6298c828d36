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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devices/regex_program.h"
#include "devices/regex_search.h"

namespace devices {

// Device fields are searched in their first kFieldLimit bytes only.
inline constexpr size_t kFieldLimit = 2048;
// Steps one search may take: about 1.5 ms on the development machine. A
// program visits each of its instructions at most once per subject
// position, so only large programs over long fields come near it.
inline constexpr uint64_t kSearchBudget = uint64_t{1} << 19;

// A device field prepared once for every pattern that searches it.
struct Subject {
    explicit Subject(std::string_view field);
    std::string_view bytes;  // at most kFieldLimit bytes of the field
    std::string folded;      // the same with ASCII letters in lower case
};

class Pattern {
public:
    // Null when std::regex refuses the text.
    static std::shared_ptr<const Pattern> compile(std::string_view text);
    // Instructions a pattern of this many bytes may compile to: room for
    // what each byte can produce and for modest counted repetitions, but no
    // more, so that memory stays proportional to the text the client sent.
    static size_t instructionLimit(size_t patternBytes) { return 256 + 4 * patternBytes; }

    rx::Outcome search(const Subject& subject, rx::Scratch& scratch) const;

    // False when searches always fail (a pattern we cannot run).
    bool runnable() const { return !program_.insts.empty(); }
    // Lower-cased texts that a matching subject contains: at least one of
    // each group.
    const std::vector<std::vector<std::string>>& requiredTexts() const { return program_.required; }

private:
    rx::Program program_;
};

}  // namespace devices
