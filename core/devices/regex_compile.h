// Turns a client-rule pattern into the program of regex_program.h.
//
// The grammar is ECMAScript's as the C++ standard library accepts it in
// ECMAScript mode with icase (including its POSIX bracket classes and
// collating names), matched over bytes with ASCII case folding. Whether a
// pattern is valid at all is the standard library's decision, made before
// this runs; this compiler only has to read the patterns that it accepted,
// and reports false for the few corners it does not read the same way.
//
// Bounds: subjects are at most `maxSubject` bytes, which lets repetition
// counts be clamped (a{5000} can never match 2048 bytes); programs hold at
// most `maxInsts` instructions, and anything larger is refused (false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devices/regex_program.h"

namespace devices::rx {

// What the standard library's own compiler builds from a pattern, counted
// while our parser reads it (so only when `read`). `states`: the states of
// libstdc++'s automaton, which copies the states of a counted repetition
// once per count and refuses a pattern with more than a fixed number; the
// count follows its compiler construct by construct and never exceeds its
// own. `classMatchers`: brackets and class escapes (\d \s \w and their
// negations) outside brackets, each a matcher that libstdc++ prepares for
// every byte when it is built, at the cost of a few hundred states.
struct LibraryWork {
    bool read = false;
    uint64_t states = 0;
    uint64_t classMatchers = 0;
};

// `work`, when given, is filled as soon as the pattern is read, so also
// when the program then compiles too large (false).
bool compileProgram(std::string_view pattern, size_t maxSubject, size_t maxInsts, Program& out,
                    LibraryWork* work = nullptr);

}  // namespace devices::rx
