#include "devices/regex_compile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace devices::rx {

int ByteSet::count() const {
    int n = 0;
    for (uint64_t w : bits)
        for (; w; w &= w - 1) ++n;
    return n;
}

namespace {

constexpr uint32_t kInf = UINT32_MAX;
// Nesting of groups, classes and lookaheads; a 1024-byte pattern stays far
// below it, so it only bounds the recursion for other callers.
constexpr int kMaxDepth = 2000;

struct Unsupported {};

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// With icase a byte belongs to a set when it or its other ASCII case does.
ByteSet foldCase(const ByteSet& s) {
    ByteSet out = s;
    for (unsigned c = 'A'; c <= 'Z'; ++c) {
        unsigned char l = static_cast<unsigned char>(c + 32);
        if (s.has(static_cast<unsigned char>(c)) || s.has(l)) {
            out.add(static_cast<unsigned char>(c));
            out.add(l);
        }
    }
    return out;
}

ByteSet single(unsigned char c) {
    ByteSet s;
    s.add(c);
    return foldCase(s);
}

ByteSet wordSet() {
    ByteSet s;
    s.addRange('a', 'z');
    s.addRange('A', 'Z');
    s.addRange('0', '9');
    s.add('_');
    return s;
}
ByteSet digitSet() {
    ByteSet s;
    s.addRange('0', '9');
    return s;
}
ByteSet spaceSet() {
    ByteSet s;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) s.add(c);
    return s;
}
ByteSet dotSet() {
    ByteSet s;
    s.add('\n');
    s.add('\r');
    s.invert();
    return s;
}

// The sets of \d \D \s \S \w \W; false for any other letter.
bool escapeClass(unsigned char e, ByteSet& out) {
    switch (e) {
        case 'd': case 'D': out = digitSet(); break;
        case 's': case 'S': out = spaceSet(); break;
        case 'w': case 'W': out = wordSet(); break;
        default: return false;
    }
    if (upper(e) == e) out.invert();
    return true;
}

// [[:name:]] in the "C" locale; names are matched without regard to case.
bool namedClass(std::string name, ByteSet& out) {
    for (char& c : name) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    ByteSet s;
    if (name == "alnum") {
        s.addRange('a', 'z'), s.addRange('A', 'Z'), s.addRange('0', '9');
    } else if (name == "alpha") {
        s.addRange('a', 'z'), s.addRange('A', 'Z');
    } else if (name == "blank") {
        s.add(' '), s.add('\t');
    } else if (name == "cntrl") {
        s.addRange(0, 31), s.add(127);
    } else if (name == "digit" || name == "d") {
        s = digitSet();
    } else if (name == "graph") {
        s.addRange(33, 126);
    } else if (name == "lower") {
        s.addRange('a', 'z');
    } else if (name == "print") {
        s.addRange(32, 126);
    } else if (name == "punct") {
        for (unsigned c = 33; c <= 126; ++c)
            if (!isLetter(static_cast<unsigned char>(c)) && !isDigit(static_cast<unsigned char>(c)))
                s.add(static_cast<unsigned char>(c));
    } else if (name == "space" || name == "s") {
        s = spaceSet();
    } else if (name == "upper") {
        s.addRange('A', 'Z');
    } else if (name == "xdigit") {
        s.addRange('0', '9'), s.addRange('a', 'f'), s.addRange('A', 'F');
    } else if (name == "w") {
        s = wordSet();
    } else {
        return false;
    }
    out = s;
    return true;
}

// The names of the POSIX portable character set, by code (0 to 127), for
// [[.name.]] and [[=name=]]; letters and digits name themselves as well.
const char* const kCharNames[128] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "alert", "backspace", "tab", "newline", "vertical-tab",
    "form-feed", "carriage-return", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN",
    "EM", "SUB", "ESC", "IS4", "IS3", "IS2", "IS1", "space", "exclamation-mark", "quotation-mark",
    "number-sign", "dollar-sign", "percent-sign", "ampersand", "apostrophe", "left-parenthesis",
    "right-parenthesis", "asterisk", "plus-sign", "comma", "hyphen", "period", "slash", "zero", "one", "two",
    "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less-than-sign",
    "equals-sign", "greater-than-sign", "question-mark", "commercial-at", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "left-square-bracket", "backslash", "right-square-bracket", "circumflex", "underscore", "grave-accent",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u",
    "v", "w", "x", "y", "z", "left-brace", "vertical-line", "right-brace", "tilde", "DEL"};

bool collatingElement(std::string_view name, unsigned char& out) {
    if (name.size() == 1) {
        out = static_cast<unsigned char>(name[0]);
        return true;
    }
    for (unsigned c = 0; c < 128; ++c)
        if (name == kCharNames[c]) {
            out = static_cast<unsigned char>(c);
            return true;
        }
    return false;
}

// ---- syntax tree -----------------------------------------------------------

constexpr uint64_t kCountCap = uint64_t{1} << 40;

uint64_t capped(uint64_t v) { return std::min(v, kCountCap); }
// Both operands are at most kCountCap, so neither overflows.
uint64_t addCapped(uint64_t a, uint64_t b) { return capped(a + b); }
uint64_t mulCapped(uint64_t a, uint64_t b) { return b && a > kCountCap / b ? kCountCap : capped(a * b); }

// The states that libstdc++'s compiler inserts for a piece of a pattern
// (`inserted`), and those reachable from its start, which is what it copies
// for each count of a repetition (`reachable`): the states of the piece
// that a repetition copies stay in the automaton, unreachable.
struct LibStates {
    uint64_t inserted = 0, reachable = 0;
    LibStates plus(uint64_t n) const { return {addCapped(inserted, n), addCapped(reachable, n)}; }
    LibStates plus(const LibStates& o) const { return {addCapped(inserted, o.inserted), addCapped(reachable, o.reachable)}; }
};

struct Node {
    enum class Kind : uint8_t { Set, Empty, Concat, Alt, Repeat, Group, Assert, Look, BackRef };
    Kind kind = Kind::Empty;
    bool braces = false;    // Repeat: written with {}
    bool negative = false;  // Look
    AssertKind assertKind = AssertKind::Begin;
    uint32_t min = 0, max = 0;             // Repeat
    uint32_t index = 0;                    // Group number, BackRef group
    uint32_t groupsFrom = 0, groupsTo = 0;  // Repeat: the groups inside, [from, to)
    uint64_t minLength = 0;                // shortest text it matches
    bool tests = false;                    // holds an assertion or a lookahead
    LibStates lib;                         // what libstdc++ builds for it
    ByteSet set;
    std::vector<Node> kids;
};

// One state in libstdc++: a character, bracket, class, assertion or
// back-reference.
Node leaf(Node::Kind kind) {
    Node n;
    n.kind = kind;
    n.lib = {1, 1};
    return n;
}

Node setNode(const ByteSet& s) {
    Node n = leaf(Node::Kind::Set);
    n.set = s;
    return n;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Node parse() {
        Node root = disjunction();
        if (pos_ != s_.size()) throw Unsupported{};
        // The whole pattern is group 0 (begin and end) before the final
        // accepting state.
        libStates_ = root.lib.plus(3).inserted;
        return root;
    }
    uint32_t groups() const { return groups_; }
    uint32_t maxBackRef() const { return maxBackRef_; }
    uint64_t libStates() const { return libStates_; }
    uint64_t classMatchers() const { return classMatchers_; }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    unsigned char cur() const { return static_cast<unsigned char>(s_[pos_]); }
    bool at(size_t ahead, char c) const { return pos_ + ahead < s_.size() && s_[pos_ + ahead] == c; }
    unsigned char take() {
        if (atEnd()) throw Unsupported{};
        return static_cast<unsigned char>(s_[pos_++]);
    }
    void expect(char c) {
        if (take() != static_cast<unsigned char>(c)) throw Unsupported{};
    }

    struct DepthGuard {
        explicit DepthGuard(int& d) : depth(d) {
            if (++depth > kMaxDepth) throw Unsupported{};
        }
        ~DepthGuard() { --depth; }
        int& depth;
    };

    Node disjunction() {
        DepthGuard guard(depth_);
        Node first = alternative();
        if (atEnd() || cur() != '|') return first;
        Node alt = leaf(Node::Kind::Alt);
        alt.lib = first.lib;
        alt.kids.push_back(std::move(first));
        while (!atEnd() && cur() == '|') {
            ++pos_;
            alt.kids.push_back(alternative());
            // A branching state and a state where the branches meet.
            alt.lib = alt.lib.plus(alt.kids.back().lib).plus(2);
        }
        return alt;
    }

    Node alternative() {
        Node seq = leaf(Node::Kind::Concat);
        // libstdc++ ends every alternative with a placeholder state.
        LibStates lib{1, 1};
        while (!atEnd() && cur() != '|' && cur() != ')') {
            seq.kids.push_back(term());
            lib = lib.plus(seq.kids.back().lib);
        }
        Node out = seq.kids.empty()       ? leaf(Node::Kind::Empty)
                   : seq.kids.size() == 1 ? std::move(seq.kids[0])
                                          : std::move(seq);
        out.lib = lib;
        return out;
    }

    bool quantifierAhead() const {
        if (atEnd()) return false;
        unsigned char c = cur();
        return c == '*' || c == '+' || c == '?' || c == '{';
    }

    Node assertion(AssertKind kind, size_t length) {
        pos_ += length;
        if (quantifierAhead()) throw Unsupported{};
        Node n = leaf(Node::Kind::Assert);
        n.assertKind = kind;
        return n;
    }

    Node term() {
        unsigned char c = cur();
        if (c == '^') return assertion(AssertKind::Begin, 1);
        if (c == '$') return assertion(AssertKind::End, 1);
        if (c == '\\' && at(1, 'b')) return assertion(AssertKind::WordBoundary, 2);
        if (c == '\\' && at(1, 'B')) return assertion(AssertKind::NotWordBoundary, 2);
        if (c == '(' && at(1, '?') && (at(2, '=') || at(2, '!'))) {
            DepthGuard guard(depth_);
            Node look = leaf(Node::Kind::Look);
            look.negative = at(2, '!');
            pos_ += 3;
            look.kids.push_back(disjunction());
            expect(')');
            if (quantifierAhead()) throw Unsupported{};
            // The body ends in an accepting state of its own.
            look.lib = look.kids[0].lib.plus(2);
            return look;
        }
        uint32_t groupsBefore = groups_;
        Node n = atom();
        uint32_t min = 0, max = 0;
        bool braces = false;
        // Quantifiers may follow one another; each applies to all before it.
        while (quantifier(min, max, braces)) {
            Node rep = leaf(Node::Kind::Repeat);
            rep.min = min;
            rep.max = max;
            rep.braces = braces;
            rep.groupsFrom = groupsBefore + 1;
            rep.groupsTo = groups_ + 1;
            rep.lib = repeatStates(n.lib, min, max, braces);
            rep.kids.push_back(std::move(n));
            n = std::move(rep);
        }
        return n;
    }

    // libstdc++ builds * and + with one state more and ? with two; a count
    // {m,n} as a placeholder, m copies of the body's reachable states, and
    // then either one more copy with a looping state ({m,}) or a
    // placeholder and n - m copies, each behind a state of its own.
    static LibStates repeatStates(const LibStates& body, uint64_t min, uint64_t max, bool braces) {
        if (!braces) return body.plus(max == 1 ? 2 : 1);
        uint64_t added = addCapped(1, mulCapped(min, body.reachable));
        if (max == kInf)
            added = addCapped(added, addCapped(body.reachable, 1));
        else
            added = addCapped(added, addCapped(1, mulCapped(max - min, addCapped(body.reachable, 1))));
        return {addCapped(body.inserted, added), added};
    }

    uint32_t number() {
        if (atEnd() || !isDigit(cur())) throw Unsupported{};
        uint64_t v = 0;
        while (!atEnd() && isDigit(cur())) {
            v = std::min<uint64_t>(v * 10 + (cur() - '0'), kInf - 1);
            ++pos_;
        }
        return static_cast<uint32_t>(v);
    }

    bool quantifier(uint32_t& min, uint32_t& max, bool& braces) {
        if (atEnd()) return false;
        braces = false;
        switch (cur()) {
            case '*': min = 0, max = kInf; ++pos_; break;
            case '+': min = 1, max = kInf; ++pos_; break;
            case '?': min = 0, max = 1; ++pos_; break;
            case '{':
                ++pos_;
                braces = true;
                min = max = number();
                if (!atEnd() && cur() == ',') {
                    ++pos_;
                    max = !atEnd() && cur() == '}' ? kInf : number();
                }
                expect('}');
                if (max < min) throw Unsupported{};
                break;
            default: return false;
        }
        if (!atEnd() && cur() == '?') ++pos_;  // lazy: the same matches exist
        return true;
    }

    Node atom() {
        unsigned char c = take();
        switch (c) {
            case '.': return setNode(dotSet());
            case '[': return bracket();
            case '\\': return atomEscape();
            case '(': {
                DepthGuard guard(depth_);
                if (at(0, '?')) {
                    if (!at(1, ':')) throw Unsupported{};
                    pos_ += 2;
                    Node inner = disjunction();
                    expect(')');
                    inner.lib = inner.lib.plus(1);  // a placeholder where it begins
                    return inner;
                }
                Node g = leaf(Node::Kind::Group);
                g.index = ++groups_;
                g.kids.push_back(disjunction());
                expect(')');
                g.lib = g.kids[0].lib.plus(2);  // begin and end of the group
                return g;
            }
            case ')': case '*': case '+': case '?': case '{': case '|': throw Unsupported{};
            default: return setNode(single(c));
        }
    }

    unsigned char hexBytes(int digits) {
        unsigned v = 0;
        for (int i = 0; i < digits; ++i) {
            int h = hexValue(take());
            if (h < 0) throw Unsupported{};
            v = v * 16 + static_cast<unsigned>(h);
        }
        return static_cast<unsigned char>(v);  // \u0141 is the byte 0x41
    }

    // Escapes that stand for one byte, shared by atoms and classes; false
    // when `e` is not one of them.
    bool byteEscape(unsigned char e, unsigned char& out) {
        switch (e) {
            case 'f': out = '\f'; return true;
            case 'n': out = '\n'; return true;
            case 'r': out = '\r'; return true;
            case 't': out = '\t'; return true;
            case 'v': out = '\v'; return true;
            case '0': out = 0; return true;
            case 'x': out = hexBytes(2); return true;
            case 'u': out = hexBytes(4); return true;
            case 'c': {
                unsigned char l = take();
                if (!isLetter(l)) throw Unsupported{};
                out = static_cast<unsigned char>(l % 32);
                return true;
            }
            default: return false;
        }
    }

    Node atomEscape() {
        unsigned char e = take();
        ByteSet s;
        if (escapeClass(e, s)) {
            ++classMatchers_;
            return setNode(s);
        }
        unsigned char b = 0;
        if (byteEscape(e, b)) return setNode(single(b));
        if (e >= '1' && e <= '9') {
            --pos_;
            Node ref = leaf(Node::Kind::BackRef);
            ref.index = number();
            maxBackRef_ = std::max(maxBackRef_, ref.index);
            return ref;
        }
        return setNode(single(e));  // identity escape
    }

    struct ClassAtom {
        bool isSet = false;
        unsigned char byte = 0;
        ByteSet set;
    };

    ClassAtom classAtom() {
        ClassAtom a;
        unsigned char c = take();
        if (c == '[' && !atEnd() && (cur() == ':' || cur() == '.' || cur() == '=')) {
            char kind = static_cast<char>(take());
            size_t close = s_.find(std::string{kind, ']'}, pos_);
            if (close == std::string_view::npos) throw Unsupported{};
            std::string_view name = s_.substr(pos_, close - pos_);
            pos_ = close + 2;
            if (kind == ':') {
                a.isSet = true;
                if (!namedClass(std::string(name), a.set)) throw Unsupported{};
            } else if (!collatingElement(name, a.byte)) {
                throw Unsupported{};
            }
            return a;
        }
        if (c != '\\') {
            a.byte = c;
            return a;
        }
        unsigned char e = take();
        if (escapeClass(e, a.set)) {
            a.isSet = true;
        } else if (e == 'b') {
            a.byte = '\b';
        } else if (!byteEscape(e, a.byte)) {
            if (isDigit(e)) throw Unsupported{};
            a.byte = e;  // identity escape
        }
        return a;
    }

    Node bracket() {
        DepthGuard guard(depth_);
        ++classMatchers_;
        bool negate = false;
        if (!atEnd() && cur() == '^') {
            negate = true;
            ++pos_;
        }
        ByteSet members;
        // A ']' straight after the opening is the end of an empty class.
        while (true) {
            if (take() == ']') break;
            --pos_;
            ClassAtom a = classAtom();
            if (at(0, '-') && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') {
                ++pos_;
                if (a.isSet) {
                    // [[:alnum:]-z]: the dash after a class is itself a member.
                    members.addAll(a.set);
                    members.add('-');
                    continue;
                }
                ClassAtom b = classAtom();
                if (b.isSet) throw Unsupported{};
                if (a.byte <= b.byte) members.addRange(a.byte, b.byte);  // [z-a] holds nothing
                continue;
            }
            if (a.isSet)
                members.addAll(a.set);
            else
                members.add(a.byte);
        }
        ByteSet s = foldCase(members);
        if (negate) s.invert();
        return setNode(s);
    }

    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    uint32_t groups_ = 0;
    uint32_t maxBackRef_ = 0;
    uint64_t libStates_ = 0;
    uint64_t classMatchers_ = 0;
};

uint64_t saturatingMul(uint64_t a, uint64_t b) {
    if (a && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

void measure(Node& n) {
    n.tests = n.kind == Node::Kind::Assert || n.kind == Node::Kind::Look;
    for (Node& k : n.kids) {
        measure(k);
        n.tests |= k.tests;
    }
    switch (n.kind) {
        case Node::Kind::Set: n.minLength = 1; break;
        case Node::Kind::Concat:
            n.minLength = 0;
            for (const Node& k : n.kids) n.minLength = std::min(n.minLength + k.minLength, uint64_t{1} << 40);
            break;
        case Node::Kind::Alt:
            n.minLength = UINT64_MAX;
            for (const Node& k : n.kids) n.minLength = std::min(n.minLength, k.minLength);
            break;
        case Node::Kind::Repeat:
            n.minLength = std::min(saturatingMul(n.kids[0].minLength, n.min), uint64_t{1} << 40);
            break;
        case Node::Kind::Group: n.minLength = n.kids[0].minLength; break;
        default: n.minLength = 0; break;
    }
}

// ---- prefilter texts -------------------------------------------------------

// The lower-cased byte that a set stands for when it is one byte, or one
// letter in both cases.
bool literalByte(const ByteSet& s, char& out) {
    int n = s.count();
    if (n != 1 && n != 2) return false;
    for (unsigned c = 0; c < 256; ++c) {
        if (!s.has(static_cast<unsigned char>(c))) continue;
        unsigned char b = static_cast<unsigned char>(c);
        if (n == 2 && !(isLetter(b) && s.has(lower(b)) && s.has(upper(b)))) return false;
        out = static_cast<char>(lower(b));
        return true;
    }
    return false;
}

using Texts = std::vector<std::string>;  // any one of them
using Groups = std::vector<Texts>;       // all of them
constexpr size_t kMaxAlternatives = 16;
constexpr size_t kMaxGroups = 4;
constexpr size_t kMaxRequiredText = 64;

size_t score(const Texts& t) {
    size_t m = SIZE_MAX;
    for (const auto& s : t) m = std::min(m, s.size());
    return m;
}

// Keeps the kMaxGroups most telling groups, the most telling first.
void addGroups(Groups& to, Groups from) {
    for (Texts& t : from) to.push_back(std::move(t));
    std::stable_sort(to.begin(), to.end(), [](const Texts& a, const Texts& b) {
        return score(a) != score(b) ? score(a) > score(b) : a.size() < b.size();
    });
    if (to.size() > kMaxGroups) to.resize(kMaxGroups);
}

// What every match of n contains.
Groups required(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Set: {
            char c;
            if (literalByte(n.set, c)) return {{std::string(1, c)}};
            return {};
        }
        case Node::Kind::Group: return required(n.kids[0]);
        case Node::Kind::Repeat: return n.min >= 1 ? required(n.kids[0]) : Groups{};
        case Node::Kind::Alt: {
            // One group: from each branch, its most telling group.
            Texts any;
            for (const Node& k : n.kids) {
                Groups g = required(k);
                if (g.empty()) return {};
                any.insert(any.end(), g[0].begin(), g[0].end());
                if (any.size() > kMaxAlternatives) return {};
            }
            return {any};
        }
        case Node::Kind::Concat: {
            Groups all;
            std::string run;
            auto endRun = [&] {
                if (!run.empty()) addGroups(all, {{run}});
                run.clear();
            };
            for (const Node& k : n.kids) {
                char c;
                if (k.kind == Node::Kind::Set && literalByte(k.set, c)) {
                    run += c;
                    continue;
                }
                // Zero-width steps leave the bytes on both sides adjacent.
                if (k.kind == Node::Kind::Assert || k.kind == Node::Kind::Look || k.kind == Node::Kind::Empty) continue;
                endRun();
                addGroups(all, required(k));
            }
            endRun();
            return all;
        }
        default: return {};
    }
}

// The required groups of each branch of a pattern that is one alternation
// (`SmartTV.*QXZJ|QXZJVTV`): `required` can keep only one text per branch,
// which a field may well hold without the rest of that branch.
std::vector<Groups> branchesRequired(const Node& root) {
    const Node* n = &root;
    while (n->kind == Node::Kind::Group) n = &n->kids[0];
    if (n->kind != Node::Kind::Alt || n->kids.size() > kMaxAlternatives) return {};
    std::vector<Groups> out;
    for (const Node& k : n->kids) {
        out.push_back(required(k));
        if (out.back().empty()) return {};
    }
    return out;
}

// The literal bytes that the main program begins with, when there are at
// least two: the leading literal Sets of the pattern, which the emitter
// places first.
std::string literalPrefix(const Node& root) {
    std::string prefix;
    auto add = [&](const Node& n) {
        char c;
        if (n.kind != Node::Kind::Set || !literalByte(n.set, c)) return false;
        prefix += c;
        return true;
    };
    if (root.kind == Node::Kind::Concat) {
        for (const Node& k : root.kids)
            if (!add(k)) break;
    }
    if (prefix.size() < 2) prefix.clear();
    return prefix;
}

// ---- code generation -------------------------------------------------------

class Emitter {
public:
    Emitter(Program& p, size_t maxSubject, size_t maxInsts) : p_(p), maxSubject_(maxSubject), maxInsts_(maxInsts) {}

    void program(const Node& root) {
        emit(root);
        add({Op::Match});
        p_.bodies.push_back({0, here()});
        // Lookahead bodies follow the main program, each ending in its own
        // Match; bodies found inside bodies join the queue.
        for (size_t i = 0; i < looks_.size(); ++i) {
            uint32_t begin = here();
            p_.insts[looks_[i].first].a = begin;
            emit(*looks_[i].second);
            add({Op::Match});
            p_.bodies.push_back({begin, here()});
        }
    }

private:
    uint32_t here() const { return static_cast<uint32_t>(p_.insts.size()); }

    uint32_t add(Inst i) {
        if (p_.insts.size() >= maxInsts_) throw Unsupported{};
        p_.insts.push_back(i);
        return here() - 1;
    }

    uint32_t setIndex(const ByteSet& s) {
        auto [it, fresh] = setIndex_.try_emplace(s.bits, static_cast<uint32_t>(p_.sets.size()));
        if (fresh) p_.sets.push_back(s);
        return it->second;
    }

    void emit(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Empty: break;
            case Node::Kind::Set: add({Op::Set, 0, setIndex(n.set)}); break;
            case Node::Kind::Concat:
                for (const Node& k : n.kids) emit(k);
                break;
            case Node::Kind::Alt: alternation(n); break;
            case Node::Kind::Group:
                if (p_.backRefs) add({Op::Save, 0, 2 * n.index});
                emit(n.kids[0]);
                if (p_.backRefs) add({Op::Save, 0, 2 * n.index + 1});
                break;
            case Node::Kind::Assert: add({Op::Assert, static_cast<uint8_t>(n.assertKind)}); break;
            case Node::Kind::Look: {
                uint32_t at = add({Op::Look, static_cast<uint8_t>(n.negative), 0, p_.looks++});
                looks_.emplace_back(at, &n.kids[0]);
                break;
            }
            case Node::Kind::BackRef: add({Op::BackRef, 0, n.index}); break;
            case Node::Kind::Repeat: repeat(n); break;
        }
    }

    void alternation(const Node& n) {
        std::vector<uint32_t> exits;
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (i + 1 == n.kids.size()) {
                emit(n.kids[i]);
                break;
            }
            uint32_t split = add({Op::Split});
            p_.insts[split].a = here();
            emit(n.kids[i]);
            exits.push_back(add({Op::Jmp}));
            p_.insts[split].b = here();
        }
        for (uint32_t j : exits) p_.insts[j].a = here();
    }

    void iteration(const Node& n) {
        if (p_.backRefs && n.groupsFrom < n.groupsTo) add({Op::Reset, 0, n.groupsFrom, n.groupsTo});
        emit(n.kids[0]);
    }

    void repeat(const Node& n) {
        const Node& body = n.kids[0];
        uint64_t lo = n.min, hi = n.max;
        // No subject is longer than maxSubject, so counts beyond what fits
        // cannot matter: the matches stay the same.
        if (body.minLength > 0) {
            if (saturatingMul(lo, body.minLength) > maxSubject_) {
                add({Op::Set, 0, setIndex(ByteSet{})});  // can never match
                return;
            }
            if (hi != kInf && hi > maxSubject_ / body.minLength) hi = kInf;
        } else if (!p_.backRefs) {
            // A body that may match empty: a path with more iterations than
            // the subject has bytes repeats an empty one, which can be
            // dropped or repeated again. With no test inside, the empty
            // match is always there and n iterations are as good as none.
            lo = body.tests ? std::min<uint64_t>(lo, maxSubject_ + 1) : 0;
            if (hi != kInf && hi > maxSubject_ + 1) hi = kInf;
        }
        if (body.kind == Node::Kind::Set && (hi == kInf ? lo > 4 : n.braces && hi > 4)) {
            // A counted run of one set, without copying the set hi times.
            uint64_t runMax = hi == kInf ? lo : hi;
            p_.runPc.push_back(add({Op::Run, 0, setIndex(body.set), static_cast<uint32_t>(lo),
                                    static_cast<uint32_t>(runMax), static_cast<uint32_t>(p_.runPc.size())}));
            if (hi == kInf) star(n);
            return;
        }
        for (uint64_t i = 0; i < lo; ++i) iteration(n);
        if (hi == kInf) {
            star(n);
            return;
        }
        std::vector<uint32_t> splits;
        for (uint64_t i = lo; i < hi; ++i) {
            splits.push_back(add({Op::Split}));
            p_.insts[splits.back()].a = here();
            iteration(n);
        }
        for (uint32_t s : splits) p_.insts[s].b = here();
    }

    // Any number of further iterations. An empty one would loop for ever in
    // a backtracking search; like the standard library, we take it (its
    // captures count) and leave the loop after it.
    void star(const Node& n) {
        bool guard = p_.backRefs && n.kids[0].minLength == 0;
        uint32_t slot = guard ? p_.loopSlots++ : 0;
        uint32_t split = add({Op::Split});
        p_.insts[split].a = here();
        if (guard) add({Op::Mark, 0, slot});
        iteration(n);
        uint32_t check = guard ? add({Op::Check, 0, slot}) : 0;
        add({Op::Jmp, 0, split});
        p_.insts[split].b = here();
        if (guard) p_.insts[check].b = here();
    }

    Program& p_;
    size_t maxSubject_;
    size_t maxInsts_;
    std::map<std::array<uint64_t, 4>, uint32_t> setIndex_;
    std::vector<std::pair<uint32_t, const Node*>> looks_;
};

// Bytes that can begin a match of the main program, following every
// zero-width step as if it held; and whether that start is simple.
void firstBytes(Program& p) {
    std::vector<bool> seen(p.insts.size());
    std::vector<uint32_t> todo{0};
    p.anyStart = false;
    p.simpleStart = true;
    while (!todo.empty()) {
        uint32_t pc = todo.back();
        todo.pop_back();
        if (seen[pc]) continue;
        seen[pc] = true;
        const Inst& i = p.insts[pc];
        if (i.op != Op::Set && i.op != Op::Split && i.op != Op::Jmp && i.op != Op::Save && i.op != Op::Reset &&
            i.op != Op::Mark && i.op != Op::Check)
            p.simpleStart = false;
        switch (i.op) {
            case Op::Set:
                p.firstBytes.addAll(p.sets[i.a]);
                p.startSets.push_back(pc);
                break;
            case Op::Run:
                p.firstBytes.addAll(p.sets[i.a]);
                if (i.b == 0) todo.push_back(pc + 1);
                break;
            case Op::Split: todo.push_back(i.a), todo.push_back(i.b); break;
            case Op::Jmp: todo.push_back(i.a); break;
            case Op::Match:
            case Op::BackRef:
                p.anyStart = true;
                p.simpleStart = false;
                return;
            default: todo.push_back(pc + 1); break;
        }
    }
    if (!p.simpleStart || p.backRefs) {
        p.simpleStart = false;
        p.startSets.clear();
        return;
    }
    constexpr size_t kIndexFrom = 8;  // fewer are tested one by one
    if (p.startSets.size() < kIndexFrom) return;
    p.startIndex.push_back(0);
    for (unsigned b = 0; b < 256; ++b) {
        for (uint32_t pc : p.startSets)
            if (p.sets[p.insts[pc].a].has(static_cast<unsigned char>(b))) p.startByByte.push_back(pc);
        p.startIndex.push_back(static_cast<uint32_t>(p.startByByte.size()));
    }
}

}  // namespace

bool compileProgram(std::string_view pattern, size_t maxSubject, size_t maxInsts, Program& out, LibraryWork* work) {
    out = Program{};
    if (work) *work = LibraryWork{};
    try {
        Parser parser(pattern);
        Node root = parser.parse();
        if (work) *work = LibraryWork{true, parser.libStates(), parser.classMatchers()};
        if (parser.maxBackRef() > parser.groups()) return false;
        measure(root);
        out.groups = parser.groups();
        out.backRefs = parser.maxBackRef() > 0;
        Emitter(out, maxSubject, maxInsts).program(root);
        firstBytes(out);
        for (const Program::Range& r : out.bodies) {
            out.bodyRuns.emplace_back();
            for (uint32_t i = 0; i < out.runPc.size(); ++i)
                if (out.runPc[i] >= r.begin && out.runPc[i] < r.end) out.bodyRuns.back().push_back(i);
        }
        out.required = required(root);
        out.branches = branchesRequired(root);
        // Any part of a required text is required too; a short one is
        // quicker to look for and keeps less memory.
        auto shorten = [](Groups& groups) {
            for (auto& group : groups)
                for (std::string& text : group)
                    if (text.size() > kMaxRequiredText) text.resize(kMaxRequiredText);
        };
        shorten(out.required);
        for (Groups& branch : out.branches) shorten(branch);
        out.prefix = literalPrefix(root);
        // Registered rule sets keep tens of thousands of programs.
        out.insts.shrink_to_fit();
        out.sets.shrink_to_fit();
        return true;
    } catch (const Unsupported&) {
        out = Program{};
        return false;
    }
}

}  // namespace devices::rx
