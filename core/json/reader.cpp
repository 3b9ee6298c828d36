// Lenient on purpose: numbers take the longest prefix that strtod accepts,
// unknown escapes yield the escaped byte, and strings are not validated as
// UTF-8 (the writer repairs them on output).
#include "json/reader.h"

#include "json/number.h"

#include <stdexcept>

namespace json {

void Reader::fail(const char* reason, size_t at) const {
    throw std::runtime_error(std::string("json: ") + reason + " at " + std::to_string(at));
}

void Reader::skipWs() {
    while (pos_ < s_.size()) {
        char c = s_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

bool Reader::literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

void Reader::expect(char c) {
    skipWs();
    if (atEnd() || s_[pos_] != c) fail("unexpected character", pos_);
    ++pos_;
}

Kind Reader::peek() {
    skipWs();
    if (atEnd()) fail("bad value", pos_);
    switch (s_[pos_]) {
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        case 't': return s_.substr(pos_, 4) == "true" ? Kind::Bool : Kind::Number;
        case 'f': return s_.substr(pos_, 5) == "false" ? Kind::Bool : Kind::Number;
        case 'n': return s_.substr(pos_, 4) == "null" ? Kind::Null : Kind::Number;
        default: return Kind::Number;
    }
}

void Reader::openQuote() {
    skipWs();
    if (atEnd() || s_[pos_] != '"') fail("unexpected character", pos_);
    ++pos_;
}

std::string_view Reader::string(std::string& scratch) {
    openQuote();
    // Most strings hold no escape: hand out the text itself.
    size_t start = pos_;
    pos_ = plainRunEnd(s_, pos_);
    if (!atEnd() && s_[pos_] == '"') {
        ++pos_;
        return s_.substr(start, pos_ - 1 - start);
    }
    scratch.assign(s_.data() + start, pos_ - start);
    stringRest(scratch);
    return scratch;
}

void Reader::appendString(std::string& out) {
    openQuote();
    stringRest(out);
}

// pos_ stands inside the string, past the opening quote.
void Reader::stringRest(std::string& out) {
    for (;;) {
        // Copy the plain run in one go; this is the hot path.
        size_t start = pos_;
        pos_ = plainRunEnd(s_, pos_);
        out.append(s_.data() + start, pos_ - start);
        if (atEnd()) fail("unexpected character", pos_);
        if (s_[pos_] == '"') {
            ++pos_;
            return;
        }
        ++pos_;  // backslash
        if (const char* bad = readEscape(s_, pos_, out)) fail(bad, pos_);
    }
}

double Reader::number() {
    skipWs();
    size_t start = pos_;
    while (pos_ < s_.size() && isNumberByte(s_[pos_])) ++pos_;
    if (pos_ == start) fail("bad value", start);
    return toDouble(s_.substr(start, pos_ - start));
}

bool Reader::boolean() {
    skipWs();
    if (literal("true")) return true;
    if (literal("false")) return false;
    fail("bad value", pos_);
}

void Reader::null() {
    skipWs();
    if (!literal("null")) fail("bad value", pos_);
}

void Reader::enter(char open) {
    skipWs();
    if (atEnd() || s_[pos_] != open) fail("unexpected character", pos_);
    static_assert(kMaxDepth == 64, "the message below names the limit");
    if (depth_ > kMaxDepth - 1) fail("nested deeper than 64", pos_);
    ++depth_;
    ++pos_;
}

// Inside a container, before its first element: leaves it when it is
// closed right away.
bool Reader::leaveIfClosed(char close) {
    skipWs();
    if (atEnd() || s_[pos_] != close) return false;
    ++pos_;
    --depth_;
    return true;
}

// After an element: true past a comma, else past the closing bracket.
bool Reader::next(char close) {
    skipWs();
    if (!atEnd() && s_[pos_] == ',') {
        ++pos_;
        return true;
    }
    expect(close);
    --depth_;
    return false;
}

bool Reader::enterArray() {
    enter('[');
    return !leaveIfClosed(']');
}

bool Reader::enterObject() {
    enter('{');
    return !leaveIfClosed('}');
}

bool Reader::nextElement() { return next(']'); }

bool Reader::nextMember() { return next('}'); }

std::string_view Reader::key(std::string& scratch) {
    std::string_view k = string(scratch);
    expect(':');
    return k;
}

void Reader::skip() {
    switch (peek()) {
        case Kind::String: string(skipScratch_); break;
        case Kind::Number: number(); break;
        case Kind::Bool: boolean(); break;
        case Kind::Null: null(); break;
        case Kind::Array:
            if (enterArray()) {
                do skip();
                while (nextElement());
            }
            break;
        case Kind::Object:
            if (enterObject()) {
                do {
                    key(skipScratch_);
                    skip();
                } while (nextMember());
            }
            break;
    }
}

}  // namespace json
