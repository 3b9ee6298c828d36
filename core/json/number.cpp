/*
 * Does the text-level work of reading JSON strings and numbers: finding where a plain run ends,
 * decoding an escape, and turning a number token into a double. Runs are scanned 16 bytes at a
 * time where SSE2 exists, then 8, then singly. Numbers first try an exact short path and fall back
 * to strtod. Scan positions must not lie past the end of the text, since the remaining length is
 * an unsigned subtraction.
 */
#include "json/number.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode/utf.h"

namespace json {

namespace {

// The four hex digits at `pos`, or -1.
long hex4(std::string_view s, size_t pos) {
    if (s.size() - pos < 4) return -1;
    long v = 0;
    for (size_t i = 0; i < 4; ++i) {
        int d = hexDigit(static_cast<unsigned char>(s[pos + i]));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

size_t plainRunEndPortable(std::string_view s, size_t from) noexcept {
    size_t i = from, n = s.size();
    // A word holds a quote or backslash when one of its bytes XORed with
    // that byte is zero.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
        // Subtracting 1 from a zero byte sets its high bit, and the ~q and ~b terms discard bytes
        // whose high bit was set already. A hit only tells that the word holds a match; the byte
        // loop below finds which byte it is.
        if (((q - ones) & ~q & highs) | ((b - ones) & ~b & highs)) break;
        i += 8;
    }
    while (i < n && s[i] != '"' && s[i] != '\\') ++i;
    return i;
}

size_t plainRunEnd(std::string_view s, size_t from) noexcept {
#if defined(__SSE2__)
    size_t i = from, n = s.size();
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (n - i >= 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        unsigned hits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash))));
        // Bit k of the mask stands for byte k, so the lowest set bit is the first match: hits of
        // 0b101000 gives i + 3.
        if (hits) return i + unsigned(std::countr_zero(hits));
        i += 16;
    }
    return plainRunEndPortable(s, i);
#else
    return plainRunEndPortable(s, from);
#endif
}

bool readUnicodeEscape(std::string_view s, size_t& pos, std::string& out) {
    long cp = hex4(s, pos);
    if (cp < 0) return false;
    pos += 4;
    if (unicode::isHighSurrogate(uint32_t(cp)) && s.size() - pos >= 2 && s[pos] == '\\' && s[pos + 1] == 'u') {
        long low = hex4(s, pos + 2);
        if (low < 0) {
            // Leaves pos on the digits of the second escape, the ones that failed, rather than on
            // its backslash.
            pos += 2;
            return false;
        }
        // A second escape that is not a low surrogate is decoded on its own.
        if (unicode::isLowSurrogate(uint32_t(low))) {
            cp = unicode::combineSurrogates(uint32_t(cp), uint32_t(low));
            pos += 6;
        }
    }
    unicode::appendUtf8(out, uint32_t(cp));
    return true;
}

const char* readEscape(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size()) return "bad escape";
    char e = s[pos++];
    switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
            if (!readUnicodeEscape(s, pos, out)) return "bad \\u escape";
            break;
        // Any other character stands for itself, which covers the quote, backslash and slash.
        default: out += e; break;
    }
    return nullptr;
}

double toDoubleStrtod(std::string_view token) {
    char small[64];
    std::string big;
    const char* p;
    // strtod needs a terminating NUL, which a view does not promise. Tokens of up to 63 bytes fit
    // the stack buffer with theirs; longer ones go through a string.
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
    // A range error shows in errno, which strtod leaves alone on success, so it is cleared first
    // and the caller's value put back afterwards.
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
        // Nineteen digits always fit in 64 bits, so m cannot have wrapped; the count runs on
        // through the fraction.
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
    // The exponent loop stops after 4 digits, so a fifth leaves i short of n and the token goes to
    // strtod. Up to 2^53 every integer is exact as a double.
    if (i != n || m > (uint64_t{1} << 53)) return false;
    int e10 = exponent - scale;
    if (e10 < -22 || e10 > 22) return false;
    double v = static_cast<double>(m);
    // Both operands are exact, powers up to 1e22 included, so the single operation rounds only
    // once: 12.5e-1 has m = 125 and e10 = -1 - 1 = -2, giving 125 / 100 = 1.25.
    v = e10 < 0 ? v / kPow10[-e10] : v * kPow10[e10];
    // Applying the sign last keeps "-0" a negative zero, which the integer m could not hold.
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
