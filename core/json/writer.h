// Streaming compact JSON writer. Shared by korvane-core and korvane-si, whose
// outputs must agree byte for byte on escaping and number formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

struct Value;

class Writer {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view k);
    void string(std::string_view s);
    void boolean(bool b);
    void null();
    // Integral values below 1e15 in magnitude as "%lld", anything else "%.6g".
    void number(double x);
    // "%.*f" with trailing zeros and a trailing point removed, "-0" as "0".
    void fixed(int precision, double x);
    // A whole parsed value; numbers use the shortest round-trip form.
    void value(const Value& v);
    // Splices already-valid JSON text in as one value.
    void raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separator();

    std::string out_;
    std::vector<bool> first_;
    bool afterKey_ = false;
};

// The number formats, usable on their own.
void appendNumber(std::string& out, double x);
void appendFixed(std::string& out, int precision, double x);
void appendRoundTrip(std::string& out, double x);
// Escapes `s` as a JSON string body (no quotes) and repairs invalid UTF-8 to
// U+FFFD one byte at a time.
void appendEscaped(std::string& out, std::string_view s);

}  // namespace json
