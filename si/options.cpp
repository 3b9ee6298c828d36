/*
 * Turns the argument list into an Options value in one pass from left to right, and derives the
 * time limit from it. The first unrecognised argument abandons the whole parse.
 */
#include "options.h"

#include <climits>

namespace si {

namespace {

// A leading decimal integer with an optional sign; anything else reads as 0.
// Saturates instead of overflowing.
long long leadingInteger(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = s[i] - '0';
        // Tested before multiplying, so v * 10 + digit cannot overflow: with v at
        // 922337203685477580, a digit 7 still fits and 8 saturates.
        if (v > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
        v = v * 10 + digit;
    }
    return negative ? -v : v;
}

}  // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--eit") {
            o.eit = true;
        } else if (a == "--nit") {
            o.nit = true;
        } else if (a == "--ait") {
            o.ait = true;
        } else if (a == "--seconds" && i + 1 < args.size()) {
            o.seconds = leadingInteger(args[++i]);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

long long timeLimitSeconds(const Options& o) {
    // Zero, negative numbers and text without leading digits all fall through to the default.
    if (o.seconds >= 1) return o.seconds;
    return o.eit ? 30 : 12;
}

}  // namespace si
