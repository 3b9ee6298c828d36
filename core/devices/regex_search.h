// Runs a compiled pattern over a subject: is there a match anywhere in it?
//
// Programs without back-references run as a breadth-first simulation (each
// instruction visited at most once per subject position), so the work is
// bounded by program size times subject length whatever the pattern's
// nesting; back-references need the backtracking matcher. A program that
// begins with a literal finds its occurrences first, in one pass (Knuth,
// Morris and Pratt), and runs only the rest of the program, from where each
// occurrence ends: a literal costs one pass whatever its length. Both count every
// step against `budget` and give up (Failed) when it is spent, and neither
// recurses except once per nested lookahead, so the stack they use is
// bounded by the pattern's nesting, not by the subject.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "devices/regex_program.h"

namespace devices::rx {

enum class Outcome { NoMatch, Match, Failed };

// Steps that searches may still take. A charge that does not fit spends
// what is left: the budget is then exhausted and stays so.
class Budget {
public:
    explicit Budget(uint64_t steps) : left_(steps) {}
    bool spend(uint64_t steps) {
        if (steps > left_) {
            left_ = 0;
            return false;
        }
        left_ -= steps;
        return true;
    }
    uint64_t left() const { return left_; }
    bool exhausted() const { return left_ == 0; }

private:
    uint64_t left_;
};

// Working memory of searches, reused from one to the next.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    struct Level;
    struct Run;
    Level& level(size_t depth);

    std::vector<Run> runs;
    std::vector<uint8_t> lookMemo;
    std::vector<uint64_t> dead;
    std::vector<int32_t> captures;
    std::vector<int32_t> loops;
    struct Frame {
        uint32_t kind, pc, pos, extra;
    };
    std::vector<Frame> stack;
    std::vector<uint32_t> prefixTable;  // the literal prefix's failure function
    std::vector<uint32_t> prefixEnds;   // where its occurrences end

private:
    std::vector<std::unique_ptr<Level>> levels_;  // stable while deeper levels are added
};

// Spends the steps it takes from `budget`; Failed when they do not fit.
Outcome search(const Program& program, std::string_view subject, Scratch& scratch, Budget& budget);

}  // namespace devices::rx
