/*
 * Cuts a socket's byte stream into lines, keeping bytes received past a newline in buf_ for the
 * next call.
 */
#include "line_reader.h"

#include <sys/socket.h>

#include <cerrno>

namespace meshnet {

LineReader::Result LineReader::next(std::string& line) {
    for (;;) {
        size_t nl = buf_.find('\n', scanned_);
        if (nl != std::string::npos) {
            line.assign(buf_, 0, nl);
            buf_.erase(0, nl + 1);
            scanned_ = 0;
            return Result::Line;
        }
        // No newline so far, so the next search starts at the new bytes instead of rescanning a
        // long line.
        scanned_ = buf_.size();
        if (buf_.size() > kMaxLine) return Result::TooLong;
        char chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Result::Error;
        if (n == 0) return Result::End;
        buf_.append(chunk, size_t(n));
    }
}

}  // namespace meshnet
