// Recursive-descent parser. Lenient on purpose: numbers take the longest
// prefix that strtod accepts, unknown escapes yield the escaped byte, and
// strings are not validated as UTF-8 (the writer repairs them on output).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "json/value.h"

namespace json {
namespace {

constexpr int kMaxDepth = 64;

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Value run() {
        Value v;
        parseValue(v);
        return v;
    }

    // Like run(), but the members of a top-level object go to `member`
    // instead of into a map.
    bool runMembers(const MemberSink& member) {
        skipWs();
        if (atEnd() || s_[pos_] != '{') {
            Value v;
            parseValue(v);  // the same failures as parse()
            return false;
        }
        ++depth_;
        ++pos_;
        parseMembers([&](std::string& key, Value&& v) { member(std::move(key), std::move(v)); });
        --depth_;
        return true;
    }

private:
    [[noreturn]] void fail(const char* reason, size_t at) const {
        throw std::runtime_error(std::string("json: ") + reason + " at " + std::to_string(at));
    }

    bool atEnd() const { return pos_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

    void skipWs() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    void parseValue(Value& out) {
        skipWs();
        if (atEnd()) fail("bad value", pos_);
        char c = s_[pos_];
        if (c == '"') {
            out.kind = Kind::String;
            parseString(out.string);
        } else if (c == '[' || c == '{') {
            if (depth_ > kMaxDepth - 1) fail("nested deeper than 64", pos_);
            ++depth_;
            ++pos_;
            if (c == '[')
                parseArray(out);
            else
                parseObject(out);
            --depth_;
        } else if (literal("true")) {
            out.kind = Kind::Bool;
            out.boolean = true;
        } else if (literal("false")) {
            out.kind = Kind::Bool;
            out.boolean = false;
        } else if (literal("null")) {
            out.kind = Kind::Null;
        } else {
            out.kind = Kind::Number;
            out.number = parseNumber();
        }
    }

    void expect(char c) {
        skipWs();
        if (atEnd() || s_[pos_] != c) fail("unexpected character", pos_);
        ++pos_;
    }

    void parseArray(Value& out) {
        out.kind = Kind::Array;
        skipWs();
        if (!atEnd() && s_[pos_] == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            out.array.emplace_back();
            parseValue(out.array.back());
            skipWs();
            if (!atEnd() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            break;
        }
        expect(']');
    }

    void parseObject(Value& out) {
        out.kind = Kind::Object;
        // A repeated key keeps the later value.
        parseMembers([&](std::string& key, Value&& v) { out.object.insert_or_assign(key, std::move(v)); });
    }

    // The members of an object whose '{' has been consumed, each handed to
    // sink(key, value) in document order, then the closing '}'.
    template <typename Sink>
    void parseMembers(Sink&& sink) {
        skipWs();
        if (!atEnd() && s_[pos_] == '}') {
            ++pos_;
            return;
        }
        std::string key;
        for (;;) {
            skipWs();
            if (atEnd() || s_[pos_] != '"') fail("unexpected character", pos_);
            key.clear();
            parseString(key);
            expect(':');
            Value v;
            parseValue(v);
            sink(key, std::move(v));
            skipWs();
            if (!atEnd() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            break;
        }
        expect('}');
    }

    static int hexDigit(unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads the four digits after "\u"; pos_ stands on the first digit.
    unsigned readHex4() {
        if (s_.size() - pos_ < 4) fail("bad \\u escape", pos_);
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(static_cast<unsigned char>(s_[pos_ + i]));
            if (d < 0) fail("bad \\u escape", pos_);
            v = v * 16 + static_cast<unsigned>(d);
        }
        pos_ += 4;
        return v;
    }

    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void parseUnicodeEscape(std::string& out) {
        unsigned cp = readHex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            size_t back = pos_;
            if (s_.size() - pos_ >= 2 && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                pos_ += 2;
                unsigned low = readHex4();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00);
                } else {
                    cp = 0xFFFD;
                    pos_ = back;  // decode the second escape on its own
                }
            } else {
                cp = 0xFFFD;
            }
        }
        appendUtf8(out, cp);
    }

    // pos_ stands on the opening quote.
    void parseString(std::string& out) {
        ++pos_;
        for (;;) {
            // Copy the plain run in one go; this is the hot path.
            size_t start = pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\') ++pos_;
            out.append(s_.data() + start, pos_ - start);
            if (atEnd()) fail("unexpected character", pos_);
            if (s_[pos_] == '"') {
                ++pos_;
                return;
            }
            ++pos_;  // backslash
            if (atEnd()) fail("bad escape", pos_);
            char e = s_[pos_++];
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': parseUnicodeEscape(out); break;
                default: out += e; break;
            }
        }
    }

    static bool numberByte(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }

    double parseNumber() {
        size_t start = pos_;
        while (pos_ < s_.size() && numberByte(s_[pos_])) ++pos_;
        if (pos_ == start) fail("bad value", start);
        return toDouble(s_.substr(start, pos_ - start));
    }

    // Same contract as std::stod on the token: longest convertible prefix,
    // invalid_argument when there is none, out_of_range on ERANGE.
    static double toDouble(std::string_view token) {
        char small[64];
        std::string big;
        const char* p;
        if (token.size() < sizeof small) {
            std::memcpy(small, token.data(), token.size());
            small[token.size()] = '\0';
            p = small;
        } else {
            big.assign(token);
            p = big.c_str();
        }
        char* end = nullptr;
        int saved = errno;
        errno = 0;
        double v = std::strtod(p, &end);
        int err = errno;
        errno = saved;
        if (end == p) throw std::invalid_argument("stod");
        if (err == ERANGE) throw std::out_of_range("stod");
        return v;
    }

    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

Value parse(std::string_view text) { return Parser(text).run(); }

bool parseObjectMembers(std::string_view text, const MemberSink& member) { return Parser(text).runMembers(member); }

}  // namespace json
