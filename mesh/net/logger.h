// Human-readable log lines: "2006/01/02 15:04:05.000000 message\n" in local
// time, each line written whole with one write() so that lines of
// concurrent tasks never mix. A logger without a descriptor discards.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace meshnet {

class Logger {
public:
    Logger() = default;
    explicit Logger(int fd) : fd_(fd) {}

    void log(std::string_view message) const;

private:
    int fd_ = -1;
};

// The line's prefix for a point in time (exposed for the tests).
std::string logTimestamp(std::chrono::system_clock::time_point t);

// A duration rounded to milliseconds, written as "0s", "15ms", "1.5s",
// "2m3.004s" or "1h0m0s".
std::string durationText(std::chrono::milliseconds d);

}  // namespace meshnet
