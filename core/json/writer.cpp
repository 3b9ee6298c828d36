/*
 * Builds compact JSON by appending to one string, with commas placed automatically. Keys and
 * values first pass through separator(), which consults a stack of one flag per open container, so
 * callers must pair begin and end calls and put a key() before each object value. value() walks a
 * parsed tree through the same methods. The free functions that format numbers and string bodies
 * append to a given string and write no separators.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json/value.h"
#include "unicode/utf.h"

namespace json {

namespace {

// Makes room for `extra` more bytes. Growth is geometric whatever the
// standard library does with reserve(): libc++ allocates exactly what is
// asked, which would copy the whole output once per string written.
void reserveMore(std::string& out, size_t extra) {
    size_t need = out.size() + extra;
    if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
}

}  // namespace

// A value straight after its key takes no comma, and at the top level there is no flag, so nothing
// is written. For {"a":1,"b":2}, key a clears the object's flag, 1 consumes afterKey_, and key b
// finds the flag false and writes the comma.
void Writer::separator() {
    if (afterKey_) {
        afterKey_ = false;
    } else if (!first_.empty()) {
        if (first_.back())
            first_.back() = false;
        else
            out_ += ',';
    }
}

void Writer::beginObject() {
    separator();
    out_ += '{';
    first_.push_back(true);
}

void Writer::endObject() {
    out_ += '}';
    // The parent's flag needs no update: beginObject() ran separator() before pushing, so the
    // parent already counts this object.
    if (!first_.empty()) first_.pop_back();
}

void Writer::beginArray() {
    separator();
    out_ += '[';
    first_.push_back(true);
}

void Writer::endArray() {
    out_ += ']';
    if (!first_.empty()) first_.pop_back();
}

void Writer::key(std::string_view k) {
    separator();
    reserveMore(out_, k.size() + 3);
    out_ += '"';
    appendEscaped(out_, k);
    out_ += "\":";
    afterKey_ = true;
}

void Writer::string(std::string_view s) {
    separator();
    reserveMore(out_, s.size() + 2);
    out_ += '"';
    appendEscaped(out_, s);
    out_ += '"';
}

void Writer::boolean(bool b) {
    separator();
    out_ += b ? "true" : "false";
}

void Writer::null() {
    separator();
    out_ += "null";
}

void Writer::number(double x) {
    separator();
    appendNumber(out_, x);
}

void Writer::fixed(int precision, double x) {
    separator();
    appendFixed(out_, precision, x);
}

void Writer::raw(std::string_view json) {
    separator();
    out_ += json;
}

void Writer::value(const Value& v) {
    switch (v.kind) {
        case Kind::Null: null(); break;
        case Kind::Bool: boolean(v.boolean); break;
        case Kind::Number:
            // appendRoundTrip() knows nothing of commas, so the separator is settled here; the
            // other cases get it from the methods they call.
            separator();
            appendRoundTrip(out_, v.number);
            break;
        case Kind::String: string(v.string); break;
        case Kind::Array:
            beginArray();
            for (const Value& e : v.array) value(e);
            endArray();
            break;
        case Kind::Object:
            beginObject();
            // Object keeps its members sorted, so keys come out in byte order, not document order.
            for (const auto& [k, e] : v.object) {
                key(k);
                value(e);
            }
            endObject();
            break;
    }
}

// ---- numbers -------------------------------------------------------------

namespace {

// Non-finite numbers never come from the parser or the verbs; write null so
// that the output stays valid JSON should one ever slip through.
bool appendNonFinite(std::string& out, double x) {
    if (std::isfinite(x)) return false;
    out += "null";
    return true;
}

// printf("%.*f") into out, sized for the largest double.
void appendPrintfFixed(std::string& out, int precision, double x) {
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", precision, x);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), "%.*f", precision, x);
    big.resize(static_cast<size_t>(n));
    out += big;
}

// Touches only the text from `from` on, so earlier output stays as it is. Zeros are cut only after
// a point, which keeps a 100 printed at precision 0 whole; 1.500 becomes 1.5, 2.00 becomes 2, and
// -0.00 ends as 0.
void trimFixed(std::string& out, size_t from) {
    if (out.find('.', from) != std::string::npos) {
        while (out.size() > from && out.back() == '0') out.pop_back();
        if (out.size() > from && out.back() == '.') out.pop_back();
    }
    if (out.compare(from, std::string::npos, "-0") == 0) out.erase(from, 1);
}

}  // namespace

void appendNumber(std::string& out, double x) {
    if (appendNonFinite(out, x)) return;
    // The bound keeps the cast in range and the text within 16 characters, sign included, so
    // to_chars cannot run out of room. Negative zero takes this path and prints as 0.
    if (x == std::floor(x) && std::fabs(x) < 1e15) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
        out.append(buf, r.ptr);
        return;
    }
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.6g", x);
    out.append(buf, static_cast<size_t>(n));
}

void appendFixed(std::string& out, int precision, double x) {
    if (appendNonFinite(out, x)) return;
    size_t from = out.size();
    appendPrintfFixed(out, precision, x);
    trimFixed(out, from);
}

// Adds decimals until the text reads back as the same double: 0.25 fails at one decimal and
// succeeds at two. Whole numbers below 1e21 skip the search and print all their digits. A value
// that no try reproduces, such as 1e-30, gets the %.6g form.
void appendRoundTrip(std::string& out, double x) {
    if (appendNonFinite(out, x)) return;
    if (x == std::floor(x)) {
        if (std::fabs(x) < 1e15) return appendNumber(out, x);
        if (std::fabs(x) < 1e21) return appendFixed(out, 0, x);
    }
    char buf[64];
    for (int p = 1; p <= 20; ++p) {
        int n = std::snprintf(buf, sizeof buf, "%.*f", p, x);
        if (n < 0 || n > 63) continue;  // too long to count as a rendering
        if (std::strtod(buf, nullptr) == x) return appendFixed(out, p, x);
    }
    appendNumber(out, x);
}

// ---- strings -------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
    uint32_t cp;
    return unicode::utf8Sequence(reinterpret_cast<const uint8_t*>(s.data()), s.size(), i, cp);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendEscaped(std::string& out, std::string_view s) {
    size_t i = 0;
    size_t n = s.size();
    while (i < n) {
        // Copy the run that needs no escaping in one append.
        size_t run = i;
        while (run < n) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t len = utf8Length(s, i);
            if (len) {
                out.append(s.data() + i, len);
                i += len;
            } else {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so a quote right after a stray byte is still seen and
                // escaped.
                ++i;
            }
            continue;
        }
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
        }
        ++i;
    }
}

}  // namespace json
