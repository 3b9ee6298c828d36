// The parser behind parse(): the grammar, messages and offsets of the pull
// reader (reader.cpp), in one pass that builds the compact Values directly.
// Elements and members wait on two stacks shared by the whole document until
// their container closes, which then takes exactly the block it needs.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "json/number.h"
#include "json/reader.h"
#include "json/value.h"

namespace json {

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text.data()), n_(text.size()) {
        // Enough for most documents, so that the stacks rarely grow.
        if (n_ > 256) {
            elements_.reserve(64);
            members_.reserve(64);
            order_.reserve(64);
        }
    }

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
            // Built aside: nested containers grow the stack under it.
            Value v;
            value(v);
            elements_.push_back(std::move(v));
        } while (nextOrClose(']'));
        out.array = Array::adopt(elements_.data() + base, elements_.size() - base);
        elements_.resize(base);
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
            Member m;
            readKey(m.first);
            value(m.second);
            members_.push_back(std::move(m));
        } while (nextOrClose('}'));
        adoptSorted(out.object, base);
        members_.resize(base);
    }

    // Members wait on the stack in document order from `base`; the object
    // takes them sorted by key, and of a repeated key only the last one.
    void adoptSorted(Object& out, size_t base) {
        Member* m = members_.data() + base;
        size_t n = members_.size() - base;
        order_.clear();
        bool sorted = true;
        for (size_t i = 0; i < n; ++i) {
            std::string_view k = m[i].first.view();
            if (i && !(order_.back().first < k)) sorted = false;
            order_.emplace_back(k, static_cast<uint32_t>(i));
        }
        if (sorted) {
            out = Object::adopt(m, n);
            return;
        }
        // Stable, so that equal keys stay in document order and the last
        // of each run is kept. Most objects are small: insertion sort.
        if (n > 16) {
            std::stable_sort(order_.begin(), order_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
            for (size_t i = 1; i < n; ++i) {
                auto moving = order_[i];
                size_t j = i;
                for (; j > 0 && moving.first < order_[j - 1].first; --j) order_[j] = order_[j - 1];
                order_[j] = moving;
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i + 1 < n && order_[i + 1].first == order_[i].first) continue;  // a later one follows
            order_[kept++] = order_[i];
        }
        out = Object::adoptInOrder(m, order_.data(), kept);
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
            out.assign(std::string_view(s_ + start, stop - start));
            pos_ = stop + 1;
            return;
        }
        scratch_.assign(s_ + start, stop - start);
        pos_ = stop;
        escapedRest();
        out.assign(scratch_);
    }

    // The first quote or backslash at or after `from`, or n_.
    size_t plainRun(size_t from) const {
        size_t i = from;
        // Eight bytes at a time: a word holds a quote or backslash when one
        // of its bytes XORed with that byte is zero.
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        while (n_ - i >= 8) {
            uint64_t w;
            std::memcpy(&w, s_ + i, 8);
            uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            if (((q - ones) & ~q & highs) | ((b - ones) & ~b & highs)) break;
            i += 8;
        }
        while (i < n_ && s_[i] != '"' && s_[i] != '\\') ++i;
        return i;
    }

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
            if (pos_ >= n_) fail("bad escape", pos_);
            char e = s_[pos_++];
            switch (e) {
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': unicodeEscape(); break;
                default: scratch_ += e; break;
            }
            size_t stop = plainRun(pos_);
            scratch_.append(s_ + pos_, stop - pos_);
            pos_ = stop;
        }
    }

    void unicodeEscape() {
        if (!readUnicodeEscape(std::string_view(s_, n_), pos_, scratch_)) fail("bad \\u escape", pos_);
    }

    const char* s_;
    size_t n_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Value> elements_;
    std::vector<Member> members_;
    std::vector<std::pair<std::string_view, uint32_t>> order_;
    std::string scratch_;
};

Value parse(std::string_view text) { return Parser(text).run(); }

bool parseObjectMembers(std::string_view text, const MemberSink& member) { return Parser(text).runMembers(member); }

}  // namespace json
