// A pull reader over JSON text: the caller asks for the value it expects
// next and the reader moves through the text, so a large document can go
// straight into the caller's own structures without a Value tree. parse()
// builds its Values with this reader, so the two accept the same texts and
// fail with the same messages at the same offsets.
//
// The text is not copied: it must outlive the reader and the views it hands
// out. Bounds: every read stays inside the text; running off its end is a
// failure, never an overrun. Failures throw what parse() throws
// (std::runtime_error "json: <reason> at <offset>", or std::invalid_argument
// / std::out_of_range from a number conversion); after one the reader must
// not be used again. Containers nest at most kMaxDepth deep, counted from
// the first value read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

// How many containers a text may nest: the reader's (and so parse()'s)
// limit, and the one the request dispatcher checks before parsing.
inline constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // The kind of the next value, after whitespace, told by its first bytes;
    // anything that starts no other kind is a Number (which may still fail
    // to read). Fails with "bad value" at the end of the text. Consumes
    // nothing but whitespace, so it can be asked again.
    Kind peek();

    // Each of these reads the next value, which must be of its kind (as
    // peek() tells); anything else fails as parse() would there.

    // The string's bytes after decoding: a view into the text when it holds
    // no escape, else into `scratch`, which it overwrites. Valid until the
    // text or scratch change.
    std::string_view string(std::string& scratch);
    // Appends the decoded string to `out`.
    void appendString(std::string& out);
    // The longest prefix of the number's bytes that strtod converts.
    double number();
    bool boolean();
    void null();
    // Reads and discards one value of any kind, with every check of a real
    // read: bad syntax, nesting, escapes and number conversions all fail.
    void skip();

    // Containers. enterArray()/enterObject() step inside; false when the
    // container is empty, which has then been left already. Otherwise read
    // each element (or key() then its value) followed by nextElement()/
    // nextMember(), which tells whether another one follows and leaves the
    // container after the last:
    //     if (r.enterArray()) do { ...one value... } while (r.nextElement());
    bool enterArray();
    bool enterObject();
    bool nextElement();
    bool nextMember();
    // The next member's key and its colon; the view is as for string().
    std::string_view key(std::string& scratch);

    // Where the reader stands: the byte offset just past what it has read.
    size_t offset() const { return pos_; }

private:
    [[noreturn]] void fail(const char* reason, size_t at) const;
    bool atEnd() const { return pos_ >= s_.size(); }
    void skipWs();
    bool literal(std::string_view word);
    void expect(char c);
    void enter(char open);
    bool leaveIfClosed(char close);
    bool next(char close);
    void openQuote();
    void stringRest(std::string& out);

    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::string skipScratch_;
};

}  // namespace json
