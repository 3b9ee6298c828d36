// The compiled form of a client-rule pattern: a small instruction program
// run by the matcher of regex_search.h. Patterns are ECMAScript regular
// expressions over bytes with ASCII case folding; every consuming step is a
// set of bytes, with case folding already applied to the set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace devices::rx {

struct ByteSet {
    std::array<uint64_t, 4> bits{};

    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    void addRange(unsigned lo, unsigned hi) {
        for (unsigned c = lo; c <= hi; ++c) add(static_cast<unsigned char>(c));
    }
    void addAll(const ByteSet& o) {
        for (size_t i = 0; i < 4; ++i) bits[i] |= o.bits[i];
    }
    void invert() {
        for (auto& w : bits) w = ~w;
    }
    bool empty() const { return !(bits[0] | bits[1] | bits[2] | bits[3]); }
    bool full() const { return (bits[0] & bits[1] & bits[2] & bits[3]) == ~uint64_t{0}; }
    int count() const;
    bool operator==(const ByteSet& o) const { return bits == o.bits; }
};

enum class Op : uint8_t {
    Set,      // consume one byte of sets[a]
    Run,      // consume b to c bytes, all of sets[a]; d is its run number
    Split,    // continue at a and at b
    Jmp,      // continue at a
    Assert,   // zero-width test of kind `flag` (AssertKind)
    Look,     // lookahead: body at a, look number b, negative when flag is 1
    Save,     // capture slot a := position (only when the pattern has back-references)
    Reset,    // captures a up to b (exclusive) unset: a new iteration begins
    Mark,     // loop slot a := position
    Check,    // after an empty iteration (position equals loop slot a) go to b
    BackRef,  // the text of group a again
    Match,    // end of the pattern or of a lookahead body
};

enum class AssertKind : uint8_t { Begin, End, WordBoundary, NotWordBoundary };

struct Inst {
    Op op;
    uint8_t flag = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0;
};

struct Program {
    std::vector<Inst> insts;
    std::vector<ByteSet> sets;
    // The main program is bodies[0]; lookahead number i has bodies[i + 1].
    // Each body ends with its Match and never jumps outside itself.
    struct Range {
        uint32_t begin, end;
    };
    std::vector<Range> bodies;
    std::vector<uint32_t> runPc;                 // where Run number i stands
    std::vector<std::vector<uint32_t>> bodyRuns;  // the Runs inside each body
    uint32_t looks = 0;      // Look instructions, numbered from 0
    uint32_t loopSlots = 0;  // Mark/Check slots
    uint32_t groups = 0;     // capturing groups; slots are 2 per group
    bool backRefs = false;   // needs the backtracking matcher
    // Bytes that can begin a match; `anyStart` when a match may begin
    // anywhere (one that can be empty, or one we cannot tell).
    ByteSet firstBytes;
    bool anyStart = true;
    // When the start of the main program reaches only Set instructions
    // through splits and jumps: those Sets (each start position needs only
    // the ones that take its byte), indexed by byte when there are many:
    // startByByte[startIndex[b]] up to startByByte[startIndex[b + 1]].
    bool simpleStart = false;
    std::vector<uint32_t> startSets;
    std::vector<uint32_t> startIndex;
    std::vector<uint32_t> startByByte;
    // Texts (lower-cased) that every match contains: from each group, at
    // least one. No groups when nothing is known.
    std::vector<std::vector<std::string>> required;
    // When the whole pattern is an alternation: for each of its branches,
    // the groups that a match of that branch requires (one branch must
    // have all of its own). None when a branch requires nothing known.
    std::vector<std::vector<std::vector<std::string>>> branches;
    // Literal bytes (lower-cased) that every match of the main program
    // begins with, when it begins with at least two; the main program's
    // first `prefix.size()` instructions are their Sets. Searches find the
    // literal first, in one pass, and start the program after it.
    std::string prefix;
};

}  // namespace devices::rx
