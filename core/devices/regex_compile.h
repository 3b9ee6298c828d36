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
#include <string_view>

#include "devices/regex_program.h"

namespace devices::rx {

bool compileProgram(std::string_view pattern, size_t maxSubject, size_t maxInsts, Program& out);

}  // namespace devices::rx
