/*
 * Turns bytes into lower-case hex text and back. The way back also takes upper-case digits and
 * skips spaces and newlines; other characters throw std::invalid_argument.
 */
#include "hex.h"

#include <stdexcept>

namespace kvtest {

std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

std::string hex(std::string_view bytes) {
    // As uint8_t, bytes from 0x80 up stay positive, so the shift yields a table index of 0 to 15.
    return hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string unhex(std::string_view text) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("unhex");
    };
    std::string out;
    // -1 means no first digit is waiting: for "4a" this becomes 4, then 4 << 4 | 10 gives 0x4a.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n') continue;
        int v = nib(c);
        if (hi < 0) {
            hi = v;
        } else {
            out += static_cast<char>(hi << 4 | v);
            hi = -1;
        }
    }
    return out;
}

}  // namespace kvtest
