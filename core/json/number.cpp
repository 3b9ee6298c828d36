#include "json/number.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace json {

double toDoubleStrtod(std::string_view token) {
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

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? digits ( . digits )? ( [eE] [+-]? digits )? filling the whole
// token, or false for strtod to decide.
bool plainDecimal(std::string_view t, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    size_t i = 0, n = t.size();
    bool negative = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    uint64_t m = 0;
    int digits = 0, scale = 0;
    size_t first = i;
    while (i < n && digit(t[i])) {
        m = m * 10 + static_cast<unsigned>(t[i++] - '0');
        if (++digits > 19) return false;
    }
    if (i == first) return false;
    if (i < n && t[i] == '.') {
        size_t frac = ++i;
        while (i < n && digit(t[i])) {
            m = m * 10 + static_cast<unsigned>(t[i++] - '0');
            if (++digits > 19) return false;
        }
        if (i == frac) return false;
        scale = static_cast<int>(i - frac);
    }
    int exponent = 0;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < n && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-';
        size_t start = i;
        while (i < n && digit(t[i]) && i - start < 4) exponent = exponent * 10 + (t[i++] - '0');
        if (i == start) return false;
        if (minus) exponent = -exponent;
    }
    if (i != n || m > (uint64_t{1} << 53)) return false;
    int e10 = exponent - scale;
    if (e10 < -22 || e10 > 22) return false;
    double v = static_cast<double>(m);
    v = e10 < 0 ? v / kPow10[-e10] : v * kPow10[e10];
    out = negative ? -v : v;
    return true;
}

}  // namespace

double toDouble(std::string_view token) {
    double v;
    if (plainDecimal(token, v)) return v;
    return toDoubleStrtod(token);
}

}  // namespace json
