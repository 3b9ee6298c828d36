// Walking descriptor loops, with the truncation count every loop shares.
#pragma once

#include <string>
#include <string_view>

#include "reader.h"
#include "state.h"
#include "ts/section.h"
#include "unicode/utf.h"

namespace si {

inline void noteTruncation(SiState& st) {
    if (st.countTruncation) ++st.truncatedDescriptors;
}

// Calls fn(tag, body) for each descriptor of `loop` (the walk both programs
// share). A descriptor that runs past the loop, a stray byte at its end, or
// a loop that was already cut short (`cut`: fewer bytes than its stated
// length were there) counts one truncation; an overrunning descriptor also
// ends the walk.
template <class Fn>
void walkDescriptors(SiState& st, Reader loop, bool cut, Fn&& fn) {
    if (!ts::walkDescriptors(loop, fn) || cut) noteTruncation(st);
}

// Calls fn(section bytes) for every stored section of a table kept whole, in
// section-number order. Only the section that just arrived counts its
// truncated descriptors: the others were counted when they came.
template <class Fn>
void reparseStored(SiState& st, const SectionStore& store, uint8_t arrived, Fn&& fn) {
    for (const auto& [number, bytes] : store.sections) {
        st.countTruncation = number == arrived;
        fn(bytes);
    }
    st.countTruncation = true;
}

// Takes a loop of `length` bytes from r and walks it.
template <class Fn>
void walkDescriptorLoop(SiState& st, Reader& r, size_t length, Fn&& fn) {
    bool wasOk = r.ok();
    Reader loop = r.take(length);
    walkDescriptors(st, loop, wasOk && !r.ok(), fn);
}

// The bytes that are printable ASCII (0x20-0x7E), in order.
using unicode::printableAscii;

// A linkage descriptor added to a set under the given origin.
void addLinkage(SiState& st, const char* from, Reader body, LinkageSet& target);

}  // namespace si
