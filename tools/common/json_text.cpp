/*
 * Looks up a member in JSON text, or re-indents the text, by copying slices of the input instead
 * of writing out a parsed value. json::Reader does the walking, and its offsets before and after a
 * value mark the slice to keep. Reader exceptions end here: member() turns them into nullopt and
 * pretty() into the unchanged input.
 */
#include "json_text.h"

#include <exception>

#include "json/reader.h"

namespace tools {
namespace {

// The raw text of the value the reader stands before, reading past it.
std::string_view rawValue(json::Reader& r, std::string_view text) {
    r.peek();  // past the whitespace before the value
    size_t start = r.offset();
    r.skip();
    return text.substr(start, r.offset() - start);
}

// Recurses through the value while appending to out_. level_ and first_ are shared by all depths,
// so open() and close() must be paired around the elements. run() moves out_ away and is meant for
// one call.
class Indenter {
public:
    explicit Indenter(std::string_view text) : text_(text), r_(text) {}

    std::string run() {
        value();
        return std::move(out_);
    }

private:
    void newline() {
        out_ += '\n';
        out_.append(static_cast<size_t>(level_) * 2, ' ');
    }

    void value() {
        switch (r_.peek()) {
            case json::Kind::Array:
                // An empty array stays on one line as [] and never reaches open(), so level_ is
                // unchanged.
                if (!r_.enterArray()) {
                    out_ += "[]";
                    return;
                }
                open('[');
                do {
                    separate();
                    value();
                } while (r_.nextElement());
                close(']');
                return;
            case json::Kind::Object:
                if (!r_.enterObject()) {
                    out_ += "{}";
                    return;
                }
                open('{');
                do {
                    separate();
                    r_.peek();  // past the whitespace before the key
                    size_t start = r_.offset();
                    r_.key(scratch_);
                    // The key as written, without the colon the reader took.
                    std::string_view key = text_.substr(start, r_.offset() - start);
                    // The slice may end in spaces and the colon; its last quote is the one closing
                    // the key, so "a" : is cut to "a". Escapes stay as written.
                    key = key.substr(0, key.rfind('"') + 1);
                    out_ += key;
                    out_ += ": ";
                    value();
                } while (r_.nextMember());
                close('}');
                return;
            // Scalars are copied raw, so 1.50 keeps its final zero.
            default: out_ += rawValue(r_, text_); return;
        }
    }

    void open(char c) {
        out_ += c;
        ++level_;
        first_ = true;
    }

    // Each element on a line of its own, after the comma that ends the one before.
    void separate() {
        if (!first_) out_ += ',';
        first_ = false;
        newline();
    }

    void close(char c) {
        // The closed container was itself an element of its parent. In [[],[1],2] this is what
        // puts the comma before the 2.
        first_ = false;
        --level_;
        newline();
        out_ += c;
    }

    std::string_view text_;
    json::Reader r_;
    std::string out_;
    std::string scratch_;
    int level_ = 0;
    bool first_ = true;
};

}  // namespace

// The view points into text and is valid only as long as that is. The first match wins, and
// members after it are not read.
std::optional<std::string_view> member(std::string_view text, std::string_view key) {
    try {
        json::Reader r(text);
        if (r.peek() != json::Kind::Object || !r.enterObject()) return std::nullopt;
        std::string scratch;
        do {
            bool match = r.key(scratch) == key;
            // Read even without a match, since the reader has to pass the value to reach the next
            // key.
            std::string_view value = rawValue(r, text);
            if (match) return value;
        } while (r.nextMember());
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string pretty(std::string_view json) {
    try {
        return Indenter(json).run();
    } catch (const std::exception&) {
        return std::string(json);
    }
}

}  // namespace tools
