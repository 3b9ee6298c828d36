// The progress report of a long stream on standard error: how much is done
// (with the share and the time left when the input size is known) and, at
// the end, the total and the average rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace cli {

// "1.2 of 3.4 MB (35%), 10.2 MB/s, 2 s left" when total > 0, otherwise
// "1.2 MB, 10.2 MB/s".
std::string progressText(uint64_t done, uint64_t total, double seconds);
// "3.4 MB in 0.4 s, 8.5 MB/s".
std::string summaryText(uint64_t done, double seconds);

// The reading thread updates it while the session's thread may clear it
// for a message of its own.
class Progress {
public:
    // total 0: size unknown. On a terminal the line is rewritten in place.
    Progress(uint64_t total, bool terminal);

    // Reports at most once a second, starting after the first second.
    void update(uint64_t done);
    // The closing line with the total and the average rate.
    void finish(uint64_t done);
    // Clears a progress line left open on a terminal, so that a message can
    // take its place.
    void clear();

private:
    double elapsed() const;

    void clearLocked();

    const uint64_t total_;
    const bool terminal_;
    std::mutex lock_;    // guards open_ and next_, and keeps lines whole
    bool open_ = false;  // a terminal line without its line feed
    double next_ = 1.0;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace cli
