// Splits standard input into request lines, refusing over-long ones as soon
// as they cross the limit rather than when their line feed finally arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace core {

inline constexpr uint64_t kLineLimit = 0x4000000;  // 64 MiB, line feed excluded

class LineReader {
public:
    using LineFn = std::function<void(std::string_view line)>;
    using TooLongFn = std::function<void()>;

    LineReader(uint64_t limit, LineFn onLine, TooLongFn onTooLong)
        : limit_(limit), onLine_(std::move(onLine)), onTooLong_(std::move(onTooLong)) {}

    // Feeds one chunk; complete lines (one trailing CR removed) go to onLine.
    void feed(const char* data, size_t len);

private:
    std::string line_;
    uint64_t limit_;
    bool discarding_ = false;
    LineFn onLine_;
    TooLongFn onTooLong_;
};

}  // namespace core
