/*
 * Writes JSON values as text, either as JSON or in the looser string form, and decides their
 * truthiness. Both writers recurse through nested values and append to one output string. They
 * share appendNumberText, which finds the shortest digits of a number and then picks plain or
 * exponent notation by its size. The functions that return a string are thin wrappers around the
 * appending ones.
 */
#include "devices/text_forms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace devices {

bool truthy(const json::Value& value) {
    switch (value.kind) {
        case json::Kind::Null: return false;
        case json::Kind::Bool: return value.boolean;
        // Negative zero compares equal to 0 and is therefore false too.
        case json::Kind::Number: return value.number != 0 && !std::isnan(value.number);
        case json::Kind::String: return !value.string.empty();
        case json::Kind::Array:
        case json::Kind::Object: return true;
    }
    return false;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendQuoted(std::string& out, const std::string& s) {
    out += '"';
    for (char ch : s) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the control
        // character test below. As unsigned it reaches the default case and is copied as it is.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void appendStringForm(std::string& out, const json::Value& value) {
    switch (value.kind) {
        case json::Kind::Null: out += "null"; break;
        case json::Kind::Bool: out += value.boolean ? "true" : "false"; break;
        case json::Kind::Number: appendNumberText(out, value.number); break;
        case json::Kind::String: out += value.string; break;
        case json::Kind::Array:
            for (size_t i = 0; i < value.array.size(); ++i) {
                if (i) out += ',';
                // Null is written as "null" only at the top; inside an array it leaves nothing
                // between the commas. Nested arrays lose their brackets, so [1,[2,null],3] gives
                // "1,2,,3".
                if (!value.array[i].isNull()) appendStringForm(out, value.array[i]);
            }
            break;
        case json::Kind::Object: out += "[object Object]"; break;
    }
}

// Significand digits (without trailing zeros) and decimal exponent of the
// shortest "%.*e" rendering of a positive finite x that reads back as x.
void shortestDigits(double x, std::string& digits, int& exponent) {
    char buf[40];
    // Precision p prints p + 1 significant digits. Seventeen digits identify any double, so the
    // last round needs no read-back. For 1.5e-7 one digit does not read back, and two give
    // "1.5e-07".
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, x);
        if (precision == 16 || std::strtod(buf, nullptr) == x) break;
    }
    // buf is "d.ddde[+-]xx" (or "de[+-]xx" for one digit).
    digits.clear();
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    // atoi takes the sign and skips leading zeros: "1.5e-07" leaves digits "15" and exponent -7.
    exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

void appendJsonText(std::string& out, const json::Value& value) {
    switch (value.kind) {
        case json::Kind::Null: out += "null"; break;
        case json::Kind::Bool: out += value.boolean ? "true" : "false"; break;
        case json::Kind::Number:
            if (std::isfinite(value.number))
                appendNumberText(out, value.number);
            else
                out += "null";
            break;
        case json::Kind::String: appendQuoted(out, value.string); break;
        case json::Kind::Array:
            out += '[';
            for (size_t i = 0; i < value.array.size(); ++i) {
                if (i) out += ',';
                appendJsonText(out, value.array[i]);
            }
            out += ']';
            break;
        case json::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [k, v] : value.object) {
                if (!first) out += ',';
                first = false;
                appendQuoted(out, k);
                out += ':';
                appendJsonText(out, v);
            }
            out += '}';
            break;
        }
    }
}

std::string jsonText(const json::Value& value) {
    std::string out;
    appendJsonText(out, value);
    return out;
}

std::string stringForm(const json::Value& value) {
    std::string out;
    appendStringForm(out, value);
    return out;
}

// The order of the tests matters: NaN fails every comparison, zero must go before the sign so that
// -0 prints "0", and shortestDigits needs the positive, finite value that remains.
void appendNumberText(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (x == 0) {
        out += '0';
        return;
    }
    if (x < 0) {
        out += '-';
        x = -x;
    }
    if (std::isinf(x)) {
        out += "Infinity";
        return;
    }
    // Below 2^53 every integer is a double of its own, so its digits are
    // already the shortest that read back.
    if (x < 9007199254740992.0 && x == std::floor(x)) {
        out += std::to_string(static_cast<long long>(x));
        return;
    }
    std::string digits;
    int exponent = 0;
    shortestDigits(x, digits, exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // x = 0.d1d2...dk * 10^n
    // An integer too large for the shortcut above, padded with zeros: 1e20 has k = 1 and n = 21,
    // so 20 zeros follow the 1.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 123.45 has digits "12345" and n = 3.
        out.append(digits, 0, static_cast<size_t>(n));
        out += '.';
        out.append(digits, static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.000001 has n = -5, which puts five zeros after the point. 1e-7 has n = -6 and takes
        // the exponent form below.
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // to_string writes no plus sign, so the sign is added by hand: 1e21 has n = 22 and ends in
        // "e+21".
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
}

std::string numberText(double x) {
    std::string out;
    appendNumberText(out, x);
    return out;
}

}  // namespace devices
