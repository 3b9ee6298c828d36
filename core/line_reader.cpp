/*
 * Joins chunks of any size into lines for a callback; a partial line waits in line_ for the next
 * feed().
 */
#include "line_reader.h"

#include <cstring>

namespace core {

void LineReader::feed(const char* data, size_t len) {
    const char* p = data;
    const char* end = data + len;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* segEnd = nl ? nl : end;
        size_t seg = static_cast<size_t>(segEnd - p);
        if (!discarding_) {
            if (line_.size() + seg > limit_) {
                // Drops the rest of this line, across later chunks too, so it is reported only
                // once.
                discarding_ = true;
                line_.clear();
                line_.shrink_to_fit();  // one oversized request must not keep its memory
                onTooLong_();
            } else {
                line_.append(p, seg);
            }
        }
        if (!nl) return;
        if (!discarding_) {
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            // The view points into line_, which is cleared next, so the callback must copy what it
            // keeps.
            onLine_(line_);
        }
        line_.clear();
        discarding_ = false;
        p = nl + 1;
    }
}

}  // namespace core
