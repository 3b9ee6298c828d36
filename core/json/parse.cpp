// The parser behind parse(): the grammar, messages and offsets of the pull
// reader (reader.cpp), in one pass that builds the compact Values directly.
// Elements and members wait on two stacks shared by the whole document until
// their container closes, which then takes exactly the block it needs from
// the parse's arena.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "json/arena.h"
#include "json/number.h"
#include "json/reader.h"
#include "json/value.h"

namespace json {

namespace {

// A stack of values or members that moves them by their bytes: each of
// their parts is one word that owns a block and none points into the value
// itself, so a copy of the bytes is a move, and what was copied away is
// forgotten rather than destroyed.
template <typename T>
class RelocatingStack {
public:
    RelocatingStack() = default;
    RelocatingStack(const RelocatingStack&) = delete;
    RelocatingStack& operator=(const RelocatingStack&) = delete;
    ~RelocatingStack() {
        std::destroy_n(data_, size_);
        ::operator delete(data_);
    }

    // Takes `v`'s bytes, leaving `v` empty.
    void push(T& v) {
        if (size_ == cap_) grow();
        moveBytes(data_[size_], v);
        ++size_;
    }
    // A new empty entry on top. The reference holds until the stack grows.
    T& emplace() {
        if (size_ == cap_) grow();
        T* slot = new (data_ + size_) T();
        ++size_;
        return *slot;
    }
    // Moves `from`'s bytes over `to`, which is empty, and leaves `from` empty.
    template <typename U>
    static void moveBytes(U& to, U& from) noexcept {
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(U));
        new (&from) U();
    }
    T* data() noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    // Forgets the entries from `n` on: their bytes were relocated or they
    // were destroyed in place.
    void forget(size_t n) noexcept { size_ = n; }

private:
    void grow() {
        size_t cap = cap_ ? cap_ * 2 : 64;
        T* d = static_cast<T*>(::operator new(cap * sizeof(T)));
        if (size_) std::memcpy(static_cast<void*>(d), static_cast<const void*>(data_), size_ * sizeof(T));
        ::operator delete(data_);
        data_ = d;
        cap_ = cap;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

}  // namespace

// A member's key as the object's order sees it: its first eight bytes as a
// big-endian number (zeros past its end) decide most comparisons in one
// step, with the bytes themselves for the rest.
struct SortKey {
    uint64_t prefix;
    std::string_view key;
    uint32_t index;

    SortKey(std::string_view k, uint32_t i) : prefix(0), key(k), index(i) {
        size_t n = std::min<size_t>(k.size(), 8);
        for (size_t j = 0; j < n; ++j) prefix |= uint64_t(static_cast<unsigned char>(k[j])) << (56 - 8 * j);
    }
    // Where the prefixes differ, the first differing byte is a real byte
    // of both keys or the end of the shorter one, as the bytes' own order has it.
    friend bool operator<(const SortKey& a, const SortKey& b) noexcept {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.key < b.key;
    }
    friend bool operator==(const SortKey& a, const SortKey& b) noexcept {
        return a.prefix == b.prefix && a.key == b.key;
    }
};

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text.data()), n_(text.size()), arena_(text.size()) {}

    Value run() {
        Value v;
        value(v);
        return v;
    }

    bool runMembers(const MemberSink& member) {
        skipWs();
        if (pos_ >= n_ || s_[pos_] != '{') {
            Value v;
            value(v);  // the same failures as parse()
            return false;
        }
        enter();
        skipWs();
        if (at('}')) return true;
        for (;;) {
            String key;
            readKey(key);
            Value v;
            value(v);
            member(key.str(), std::move(v));
            if (!nextOrClose('}')) return true;
        }
    }

private:
    [[noreturn]] void fail(const char* reason, size_t at) const {
        throw std::runtime_error(std::string("json: ") + reason + " at " + std::to_string(at));
    }

    static bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipWs() {
        while (pos_ < n_ && isWs(s_[pos_])) ++pos_;
    }

    // True, past it, when the next byte is `c`.
    bool at(char c) {
        if (pos_ < n_ && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(const char* w, size_t len) {
        if (n_ - pos_ < len || std::memcmp(s_ + pos_, w, len) != 0) return false;
        pos_ += len;
        return true;
    }

    // pos_ stands on an opening bracket.
    void enter() {
        if (depth_ > kMaxDepth - 1) fail("nested deeper than 64", pos_);
        ++depth_;
        ++pos_;
    }

    // After an element: true past a comma, else past the closing bracket.
    bool nextOrClose(char close) {
        skipWs();
        if (at(',')) return true;
        if (!at(close)) fail("unexpected character", pos_);
        --depth_;
        return false;
    }

    // After white space, whether an array or an object comes next.
    bool containerNext() {
        skipWs();
        return pos_ < n_ && (s_[pos_] == '[' || s_[pos_] == '{');
    }

    void value(Value& out) {
        skipWs();
        if (pos_ >= n_) fail("bad value", pos_);
        switch (s_[pos_]) {
            case '"':
                ++pos_;
                out.kind = Kind::String;
                readString(out.string);
                return;
            case '[':
                out.kind = Kind::Array;
                array(out);
                return;
            case '{':
                out.kind = Kind::Object;
                object(out);
                return;
            case 't':
                if (word("true", 4)) {
                    out.kind = Kind::Bool;
                    out.boolean = true;
                    return;
                }
                break;
            case 'f':
                if (word("false", 5)) {
                    out.kind = Kind::Bool;
                    return;
                }
                break;
            case 'n':
                if (word("null", 4)) return;
                break;
            default: break;
        }
        out.kind = Kind::Number;
        out.number = number();
    }

    double number() {
        size_t start = pos_;
        while (pos_ < n_ && isNumberByte(s_[pos_])) ++pos_;
        if (pos_ == start) fail("bad value", start);
        return toDouble(std::string_view(s_ + start, pos_ - start));
    }

    void array(Value& out) {
        enter();
        skipWs();
        if (at(']')) {
            --depth_;
            return;
        }
        size_t base = elements_.size();
        do {
            if (containerNext()) {
                // Built aside: nested containers grow the stack under it.
                Value v;
                value(v);
                elements_.push(v);
            } else {
                value(elements_.emplace());
            }
        } while (nextOrClose(']'));
        out.array = Array::relocate(elements_.data() + base, elements_.size() - base, arena_);
        elements_.forget(base);
    }

    void object(Value& out) {
        enter();
        skipWs();
        if (at('}')) {
            --depth_;
            return;
        }
        size_t base = members_.size();
        do {
            size_t at = members_.size();
            readKey(members_.emplace().first);
            if (containerNext()) {
                Value v;
                value(v);
                members_.moveBytes(members_.data()[at].second, v);
            } else {
                value(members_.data()[at].second);
            }
        } while (nextOrClose('}'));
        adoptSorted(out.object, base);
        members_.forget(base);
    }

    // Members wait on the stack in document order from `base`; the object
    // takes them sorted by key, and of a repeated key only the last one.
    void adoptSorted(Object& out, size_t base) {
        Member* m = members_.data() + base;
        size_t n = members_.size() - base;
        order_.clear();
        bool sorted = true;
        for (size_t i = 0; i < n; ++i) {
            SortKey k(m[i].first.view(), static_cast<uint32_t>(i));
            if (i && !(order_.back() < k)) sorted = false;
            order_.push_back(k);
        }
        picks_.clear();
        if (sorted) {
            for (size_t i = 0; i < n; ++i) picks_.push_back(static_cast<uint32_t>(i));
            out = Object::relocate(m, picks_.data(), n, arena_);
            return;
        }
        // Stable, so that equal keys stay in document order and the last
        // of each run is kept. Most objects are small: insertion sort.
        if (n > 16) {
            std::stable_sort(order_.begin(), order_.end());
        } else {
            for (size_t i = 1; i < n; ++i) {
                SortKey moving = order_[i];
                size_t j = i;
                for (; j > 0 && moving < order_[j - 1]; --j) order_[j] = order_[j - 1];
                order_[j] = moving;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 < n && order_[i + 1] == order_[i]) {
                // A later one follows: this one goes (its key is no
                // longer compared), leaving an empty member to forget.
                Member* gone = m + order_[i].index;
                std::destroy_at(gone);
                new (gone) Member();
                continue;
            }
            picks_.push_back(order_[i].index);
        }
        out = Object::relocate(m, picks_.data(), picks_.size(), arena_);
    }

    void readKey(String& key) {
        skipWs();
        if (!at('"')) fail("unexpected character", pos_);
        readString(key);
        skipWs();
        if (!at(':')) fail("unexpected character", pos_);
    }

    // pos_ stands past the opening quote.
    void readString(String& out) {
        size_t start = pos_;
        size_t stop = plainRun(pos_);
        if (stop < n_ && s_[stop] == '"') {
            // No escape: the common case, copied once.
            pos_ = stop + 1;
            out.assignPooled(std::string_view(s_ + start, stop - start), arena_);
            return;
        }
        scratch_.assign(s_ + start, stop - start);
        pos_ = stop;
        escapedRest();
        out.assignPooled(scratch_, arena_);
    }

    size_t plainRun(size_t from) const { return plainRunEnd(std::string_view(s_, n_), from); }

    // Decodes into scratch_ from pos_, which stands on a backslash or at
    // the end of the text, through the closing quote.
    void escapedRest() {
        for (;;) {
            if (pos_ >= n_) fail("unexpected character", pos_);
            if (s_[pos_] == '"') {
                ++pos_;
                return;
            }
            ++pos_;  // backslash
            if (const char* bad = readEscape(std::string_view(s_, n_), pos_, scratch_)) fail(bad, pos_);
            size_t stop = plainRun(pos_);
            scratch_.append(s_ + pos_, stop - pos_);
            pos_ = stop;
        }
    }

    const char* s_;
    size_t n_;
    size_t pos_ = 0;
    int depth_ = 0;
    detail::Arena arena_;
    RelocatingStack<Value> elements_;
    RelocatingStack<Member> members_;
    std::vector<SortKey> order_;
    std::vector<uint32_t> picks_;
    std::string scratch_;
};

Value parse(std::string_view text) { return Parser(text).run(); }

bool parseObjectMembers(std::string_view text, const MemberSink& member) { return Parser(text).runMembers(member); }

}  // namespace json
