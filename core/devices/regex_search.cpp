#include "devices/regex_search.h"

#include <algorithm>
#include <memory>

namespace devices::rx {

namespace {

// A set of small integers with constant-time insert, test and clear.
class SparseSet {
public:
    void reset(size_t capacity) {
        if (sparse_.size() < capacity) {
            sparse_.resize(capacity);
            dense_.resize(capacity);
        }
        n_ = 0;
    }
    bool insert(uint32_t v) {
        uint32_t i = sparse_[v];
        if (i < n_ && dense_[i] == v) return false;
        sparse_[v] = n_;
        dense_[n_++] = v;
        return true;
    }
    void clear() { n_ = 0; }
    bool empty() const { return n_ == 0; }
    const uint32_t* begin() const { return dense_.data(); }
    const uint32_t* end() const { return dense_.data() + n_; }

private:
    std::vector<uint32_t> sparse_, dense_;
    uint32_t n_ = 0;
};

bool isWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool assertionHolds(AssertKind kind, std::string_view s, size_t p) {
    switch (kind) {
        case AssertKind::Begin: return p == 0;
        case AssertKind::End: return p == s.size();
        case AssertKind::WordBoundary:
        case AssertKind::NotWordBoundary: {
            bool before = p > 0 && isWord(static_cast<unsigned char>(s[p - 1]));
            bool after = p < s.size() && isWord(static_cast<unsigned char>(s[p]));
            return (before != after) == (kind == AssertKind::WordBoundary);
        }
    }
    return false;
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

// Per nesting level of lookaheads: the threads of one simulation.
struct Scratch::Level {
    SparseSet seen;      // instructions reached at the current position
    SparseSet stepping;  // Set instructions waiting for the next byte
    std::vector<uint32_t> carried;  // where threads continue after the byte
    std::vector<uint32_t> todo;     // closure stack
    std::vector<uint64_t> trail;    // lookahead bodies: every (pc, position) reached
};

// The positions where a counted run was entered and is still alive: all
// bytes since then were in its set. Positions only grow, so the oldest is
// at `head`.
struct Scratch::Run {
    std::vector<uint32_t> starts;
    size_t head = 0;

    bool active() const { return head < starts.size(); }
    void clear() {
        starts.clear();
        head = 0;
    }
    void enter(uint32_t p) {
        if (!active() || starts.back() != p) starts.push_back(p);
    }
};

Scratch::Scratch() = default;
Scratch::~Scratch() = default;

Scratch::Level& Scratch::level(size_t depth) {
    while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
    return *levels_[depth];
}

namespace {

constexpr uint8_t kUnknown = 0, kHolds = 1, kFails = 2;

// The budget of one search, shared by both engines: once a charge does not
// fit, the search fails rather than run on.
class StepBudget {
public:
    explicit StepBudget(Budget& budget) : budget_(budget) {}

    bool spend(uint64_t steps) {
        if (budget_.spend(steps)) return true;
        failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }

private:
    Budget& budget_;
    bool failed_ = false;
};

unsigned char byteAt(std::string_view s, size_t p) { return static_cast<unsigned char>(s[p]); }

// Where the occurrences of the program's literal prefix end in `s`, in
// order, into scratch.prefixEnds; false when the budget does not cover the
// pass. Knuth-Morris-Pratt: each byte is compared a bounded number of times
// in all, however the literal overlaps itself.
bool findPrefix(const Program& p, std::string_view s, Scratch& sc, StepBudget& budget) {
    const std::string& w = p.prefix;
    const size_t k = w.size();
    if (!budget.spend(k + 2 * s.size() + 1)) return false;
    // border[j]: the longest proper border of the first j bytes of w.
    std::vector<uint32_t>& border = sc.prefixTable;
    border.assign(k + 1, 0);
    for (size_t i = 1, b = 0; i < k; ++i) {
        while (b && w[i] != w[b]) b = border[b];
        if (w[i] == w[b]) ++b;
        border[i + 1] = static_cast<uint32_t>(b);
    }
    sc.prefixEnds.clear();
    for (size_t i = 0, j = 0; i < s.size(); ++i) {
        const char c = static_cast<char>(fold(byteAt(s, i)));
        while (j && c != w[j]) j = border[j];
        if (c == w[j] && ++j == k) {
            sc.prefixEnds.push_back(static_cast<uint32_t>(i + 1));
            j = border[k];
        }
    }
    return true;
}

class PikeVm {
public:
    PikeVm(const Program& p, std::string_view s, Scratch& sc, Budget& budget)
        : p_(p), s_(s), n_(s.size()), sc_(sc), budget_(budget) {
        if (sc_.runs.size() < p_.runPc.size()) sc_.runs.resize(p_.runPc.size());
        if (p_.looks) {
            sc_.lookMemo.assign(size_t{p_.looks} * (n_ + 1), kUnknown);
            // Instructions of lookahead bodies, numbered across all of them.
            uint64_t bits = 0;
            for (size_t b = 1; b < p_.bodies.size(); ++b) bits += p_.bodies[b].end - p_.bodies[b].begin;
            sc_.dead.assign((bits * (n_ + 1) + 63) / 64, 0);
        }
    }

    bool failed() const { return budget_.failed(); }
    StepBudget& budget() { return budget_; }

    // A match of body `body` starting at `start` (anchored) or anywhere
    // from it on.
    bool run(size_t body, uint32_t start, bool anchored, size_t depth) {
        bool found = simulate(body, start, anchored, depth);
        if (body && !found && !budget_.failed())
            for (uint64_t key : sc_.level(depth).trail) sc_.dead[key >> 6] |= uint64_t{1} << (key & 63);
        return found;
    }

private:
    bool simulate(size_t body, uint32_t start, bool anchored, size_t depth) {
        const Program::Range range = p_.bodies[body];
        const uint32_t size = range.end - range.begin;
        Scratch::Level& L = sc_.level(depth);
        L.seen.reset(size);
        L.stepping.reset(size);
        L.carried.clear();
        L.trail.clear();
        // In a lookahead body every state of a failed evaluation is dead:
        // it leads to no match whatever position the evaluation began at,
        // so later evaluations skip it. (?=.*x) thus costs one pass over
        // the subject in all, not one per position.
        deadBase_ = body ? range.begin - p_.bodies[1].begin : 0;
        lookBody_ = body != 0;
        const std::vector<uint32_t>& myRuns = p_.bodyRuns[body];
        for (uint32_t r : myRuns) sc_.runs[r].clear();
        const bool useFirst = !anchored && !p_.anyStart;
        // Main program with a literal prefix: threads start after each of
        // its occurrences (found beforehand), at the instruction after it.
        const bool byPrefix = body == 0 && !p_.prefix.empty();
        const std::vector<uint32_t>& ends = sc_.prefixEnds;
        size_t nextEnd = 0;

        uint32_t p = start;
        if (byPrefix) {
            if (ends.empty()) return false;
            p = ends[0];
        }
        while (true) {
            L.seen.clear();
            L.stepping.clear();
            for (uint32_t r : myRuns) {
                Scratch::Run& run = sc_.runs[r];
                const Inst& in = p_.insts[p_.runPc[r]];
                while (run.active() && p - run.starts[run.head] > in.c) ++run.head;
                if (run.active() && p - run.starts[run.head] >= in.b && closure(L, range, p_.runPc[r] + 1, p, depth))
                    return true;
            }
            for (uint32_t pc : L.carried)
                if (closure(L, range, pc, p, depth)) return true;
            if (byPrefix) {
                if (nextEnd < ends.size() && ends[nextEnd] == p) {
                    ++nextEnd;
                    if (closure(L, range, static_cast<uint32_t>(p_.prefix.size()), p, depth)) return true;
                }
            } else if (!anchored && p_.simpleStart) {
                if (p < n_ && !startSets(L, byteAt(s_, p))) return false;
            } else if ((!anchored || p == start) && (!useFirst || (p < n_ && p_.firstBytes.has(byteAt(s_, p)))) &&
                       closure(L, range, range.begin, p, depth)) {
                return true;
            }
            if (budget_.failed() || p == n_) return false;

            bool anyRun = false;
            for (uint32_t r : myRuns) anyRun |= sc_.runs[r].active();
            if (L.stepping.empty() && !anyRun) {
                if (anchored) return false;
                if (byPrefix) {
                    if (nextEnd == ends.size()) return false;
                    p = ends[nextEnd];
                    L.carried.clear();
                    continue;
                }
                // Nothing alive: jump to the next byte that can begin a match.
                ++p;
                if (useFirst)
                    while (p < n_ && !p_.firstBytes.has(byteAt(s_, p))) ++p;
                L.carried.clear();
                if (useFirst && p == n_) return false;
                continue;
            }

            const unsigned char c = byteAt(s_, p);
            L.carried.clear();
            for (uint32_t local : L.stepping) {
                uint32_t pc = range.begin + local;
                if (p_.sets[p_.insts[pc].a].has(c)) L.carried.push_back(pc + 1);
            }
            for (uint32_t r : myRuns) {
                if (!p_.sets[p_.insts[p_.runPc[r]].a].has(c)) sc_.runs[r].clear();
            }
            if (!budget_.spend(static_cast<uint64_t>(L.stepping.end() - L.stepping.begin()) + myRuns.size() + 1)) return false;
            ++p;
        }
    }



    // A simple start is the same at every position: only the Sets that take
    // byte c can begin a thread there. False when the budget is spent.
    bool startSets(Scratch::Level& L, unsigned char c) {
        if (!p_.startIndex.empty()) {
            const uint32_t from = p_.startIndex[c], to = p_.startIndex[c + 1];
            for (uint32_t i = from; i < to; ++i) L.stepping.insert(p_.startByByte[i]);
            return budget_.spend(to - from + 1);
        }
        for (uint32_t pc : p_.startSets)
            if (p_.sets[p_.insts[pc].a].has(c)) L.stepping.insert(pc);
        return budget_.spend(p_.startSets.size() + 1);
    }

    // Follows every zero-width step from pc at position p; true on a match.
    bool closure(Scratch::Level& L, Program::Range range, uint32_t pc0, uint32_t p, size_t depth) {
        // A nested lookahead run changes the members; this closure keeps its own.
        const bool lookBody = lookBody_;
        const uint32_t deadBase = deadBase_;
        L.todo.clear();
        L.todo.push_back(pc0);
        while (!L.todo.empty()) {
            uint32_t pc = L.todo.back();
            L.todo.pop_back();
            if (!L.seen.insert(pc - range.begin)) continue;
            if (!budget_.spend(1)) return false;
            if (lookBody) {
                // deadBase_ is where this body's instructions start among all bodies.
                uint64_t key = (uint64_t{deadBase} + (pc - range.begin)) * (n_ + 1) + p;
                if ((sc_.dead[key >> 6] >> (key & 63)) & 1) continue;
                L.trail.push_back(key);
            }
            const Inst& in = p_.insts[pc];
            switch (in.op) {
                case Op::Set: L.stepping.insert(pc - range.begin); break;
                case Op::Run:
                    sc_.runs[in.d].enter(p);
                    if (in.b == 0) L.todo.push_back(pc + 1);
                    break;
                case Op::Split:
                    L.todo.push_back(in.b);
                    L.todo.push_back(in.a);
                    break;
                case Op::Jmp: L.todo.push_back(in.a); break;
                case Op::Assert:
                    if (assertionHolds(static_cast<AssertKind>(in.flag), s_, p)) L.todo.push_back(pc + 1);
                    break;
                case Op::Look: {
                    uint8_t& memo = sc_.lookMemo[size_t{in.b} * (n_ + 1) + p];
                    if (memo == kUnknown) {
                        // The nested run reuses the closure stack of its own level.
                        bool holds = run(in.b + 1, p, true, depth + 1);
                        lookBody_ = lookBody;
                        deadBase_ = deadBase;
                        if (budget_.failed()) return false;
                        memo = holds ? kHolds : kFails;
                    }
                    if ((memo == kHolds) != (in.flag != 0)) L.todo.push_back(pc + 1);
                    break;
                }
                case Op::Match: return true;
                default: L.todo.push_back(pc + 1); break;  // captures and loop guards do not matter here
            }
        }
        return false;
    }

    const Program& p_;
    std::string_view s_;
    size_t n_;
    Scratch& sc_;
    StepBudget budget_;
    bool lookBody_ = false;
    uint32_t deadBase_ = 0;
};

// Depth-first search with an explicit stack, for back-references. Frames
// either resume an alternative or undo a capture or loop-slot change.
class Backtracker {
public:
    Backtracker(const Program& p, std::string_view s, Scratch& sc, Budget& budget)
        : p_(p), s_(s), n_(s.size()), sc_(sc), budget_(budget) {
        sc_.captures.assign(2 * (size_t{p_.groups} + 1), -1);
        sc_.loops.assign(p_.loopSlots, -1);
        sc_.stack.clear();
    }

    bool failed() const { return budget_.failed(); }
    StepBudget& budget() { return budget_; }

    bool run(uint32_t pc, uint32_t pos) {
        const size_t base = sc_.stack.size();
        auto& caps = sc_.captures;
        uint32_t p = pos;
        while (true) {
            if (!budget_.spend(1)) return false;
            const Inst& in = p_.insts[pc];
            bool ok = true;
            switch (in.op) {
                case Op::Set:
                    ok = p < n_ && p_.sets[in.a].has(byteAt(s_, p));
                    if (ok) ++p, ++pc;
                    break;
                case Op::Run: {
                    uint32_t k = 0;
                    while (k < in.c && p + k < n_ && p_.sets[in.a].has(byteAt(s_, p + k))) ++k;
                    if (!budget_.spend(k)) return false;
                    ok = k >= in.b;
                    if (!ok) break;
                    if (k > in.b) push(kRunShorter, pc, p, k - 1);
                    p += k;
                    ++pc;
                    break;
                }
                case Op::Split:
                    push(kBranch, in.b, p, 0);
                    pc = in.a;
                    break;
                case Op::Jmp: pc = in.a; break;
                case Op::Assert:
                    ok = assertionHolds(static_cast<AssertKind>(in.flag), s_, p);
                    ++pc;
                    break;
                case Op::Look: {
                    std::vector<int32_t> before = caps;
                    bool holds = run(in.a, p);
                    if (budget_.failed()) return false;
                    if (in.flag) {
                        caps = before;
                        ok = !holds;
                    } else {
                        ok = holds;
                        // Captures made inside stay, and are undone with the rest.
                        for (uint32_t i = 0; ok && i < caps.size(); ++i)
                            if (caps[i] != before[i]) push(kCapture, i, 0, static_cast<uint32_t>(before[i]));
                    }
                    ++pc;
                    break;
                }
                case Op::Save:
                    push(kCapture, in.a, 0, static_cast<uint32_t>(caps[in.a]));
                    caps[in.a] = static_cast<int32_t>(p);
                    ++pc;
                    break;
                case Op::Reset:
                    for (uint32_t i = 2 * in.a; i < 2 * in.b; ++i) {
                        if (caps[i] < 0) continue;
                        push(kCapture, i, 0, static_cast<uint32_t>(caps[i]));
                        caps[i] = -1;
                    }
                    ++pc;
                    break;
                case Op::Mark:
                    push(kLoop, in.a, 0, static_cast<uint32_t>(sc_.loops[in.a]));
                    sc_.loops[in.a] = static_cast<int32_t>(p);
                    ++pc;
                    break;
                case Op::Check: pc = sc_.loops[in.a] == static_cast<int32_t>(p) ? in.b : pc + 1; break;
                case Op::BackRef: {
                    int32_t from = caps[2 * in.a], to = caps[2 * in.a + 1];
                    // A group that took no part matches nothing here.
                    ok = from >= 0 && to >= from && p + static_cast<uint32_t>(to - from) <= n_;
                    for (int32_t i = 0; ok && i < to - from; ++i)
                        ok = fold(byteAt(s_, static_cast<size_t>(from + i))) == fold(byteAt(s_, p + static_cast<uint32_t>(i)));
                    if (ok) {
                        if (!budget_.spend(static_cast<uint64_t>(to - from))) return false;
                        p += static_cast<uint32_t>(to - from);
                        ++pc;
                    }
                    break;
                }
                case Op::Match: sc_.stack.resize(base); return true;
            }
            if (ok) continue;
            if (!backtrack(base, pc, p)) return false;
        }
    }

private:
    enum : uint32_t { kBranch, kRunShorter, kCapture, kLoop };



    void push(uint32_t kind, uint32_t pc, uint32_t pos, uint32_t extra) { sc_.stack.push_back({kind, pc, pos, extra}); }

    bool backtrack(size_t base, uint32_t& pc, uint32_t& p) {
        while (sc_.stack.size() > base) {
            if (!budget_.spend(1)) return false;
            Scratch::Frame f = sc_.stack.back();
            sc_.stack.pop_back();
            switch (f.kind) {
                case kCapture: sc_.captures[f.pc] = static_cast<int32_t>(f.extra); break;
                case kLoop: sc_.loops[f.pc] = static_cast<int32_t>(f.extra); break;
                case kBranch:
                    pc = f.pc;
                    p = f.pos;
                    return true;
                case kRunShorter:
                    if (f.extra > p_.insts[f.pc].b) push(kRunShorter, f.pc, f.pos, f.extra - 1);
                    pc = f.pc + 1;
                    p = f.pos + f.extra;
                    return true;
            }
        }
        return false;
    }

    const Program& p_;
    std::string_view s_;
    size_t n_;
    Scratch& sc_;
    StepBudget budget_;
};

}  // namespace

Outcome search(const Program& program, std::string_view subject, Scratch& scratch, Budget& budget) {
    if (program.insts.empty() || subject.size() >= UINT32_MAX) return Outcome::Failed;
    if (!program.backRefs) {
        PikeVm vm(program, subject, scratch, budget);
        if (!program.prefix.empty() && !findPrefix(program, subject, scratch, vm.budget())) return Outcome::Failed;
        bool found = vm.run(0, 0, false, 0);
        if (vm.failed()) return Outcome::Failed;
        return found ? Outcome::Match : Outcome::NoMatch;
    }
    Backtracker bt(program, subject, scratch, budget);
    if (!program.prefix.empty()) {
        // The prefix holds no group: each occurrence is one start, resumed
        // after it.
        if (!findPrefix(program, subject, scratch, bt.budget())) return Outcome::Failed;
        const auto after = static_cast<uint32_t>(program.prefix.size());
        for (uint32_t end : scratch.prefixEnds) {
            std::fill(scratch.captures.begin(), scratch.captures.end(), -1);
            if (bt.run(after, end)) return Outcome::Match;
            if (bt.failed()) return Outcome::Failed;
        }
        return Outcome::NoMatch;
    }
    for (uint32_t p = 0; p <= subject.size(); ++p) {
        if (!program.anyStart && (p == subject.size() || !program.firstBytes.has(static_cast<unsigned char>(subject[p]))))
            continue;
        std::fill(scratch.captures.begin(), scratch.captures.end(), -1);
        if (bt.run(0, p)) return Outcome::Match;
        if (bt.failed()) return Outcome::Failed;
    }
    return Outcome::NoMatch;
}

}  // namespace devices::rx
