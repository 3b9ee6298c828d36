// Newline-delimited messages from a socket, each at most kMaxLine bytes so
// that a peer cannot make us buffer without end.
#pragma once

#include <cstddef>
#include <string>

namespace meshnet {

constexpr size_t kMaxLine = 1 << 20;

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Result { Line, End, TooLong, Error };
    // The next line without its "\n" (a trailing "\r" is kept).
    Result next(std::string& line);

private:
    int fd_;
    std::string buf_;
    size_t scanned_ = 0;
};

}  // namespace meshnet
