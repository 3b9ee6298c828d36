// Walking descriptor loops, with the truncation count every loop shares.
#pragma once

#include <string>
#include <string_view>

#include "reader.h"
#include "state.h"

namespace si {

inline void noteTruncation(SiState& st) {
    if (st.countTruncation) ++st.truncatedDescriptors;
}

// Calls fn(tag, body) for each descriptor of `loop`. A descriptor that runs
// past the loop, a stray byte at its end, or a loop that was already cut
// short (`cut`: fewer bytes than its stated length were there) counts one
// truncation; an overrunning descriptor also ends the walk.
template <class Fn>
void walkDescriptors(SiState& st, Reader loop, bool cut, Fn&& fn) {
    while (loop.remaining() >= 2) {
        uint8_t tag = loop.u8();
        size_t length = loop.u8();
        if (length > loop.remaining()) {
            noteTruncation(st);
            return;
        }
        fn(tag, loop.take(length));
    }
    if (!loop.empty() || cut) noteTruncation(st);
}

// Takes a loop of `length` bytes from r and walks it.
template <class Fn>
void walkDescriptorLoop(SiState& st, Reader& r, size_t length, Fn&& fn) {
    bool wasOk = r.ok();
    Reader loop = r.take(length);
    walkDescriptors(st, loop, wasOk && !r.ok(), fn);
}

// The bytes that are printable ASCII (0x20-0x7E), in order.
inline std::string printableAscii(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c >= 0x20 && c <= 0x7E) out += c;
    }
    return out;
}

// A linkage descriptor added to a set under the given origin.
void addLinkage(SiState& st, const char* from, Reader body, LinkageSet& target);

}  // namespace si
