/*
 * Turns byte counts and elapsed seconds into progress and summary lines and writes them to
 * standard error. update(), clear() and finish() hold one lock, so a line from one thread is not
 * mixed with another thread's erasing. A terminal line stays open, without a line feed, until the
 * next update overwrites it or clearLocked() erases it.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace cli {
namespace {

std::string format(const char* fmt, double a, double b = 0, double c = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

std::string megabytes(uint64_t bytes) { return format("%.1f", double(bytes) / 1e6); }

// Rates over less than a millisecond say nothing; they are kept finite.
double rate(uint64_t done, double seconds) { return double(done) / 1e6 / std::max(seconds, 1e-3); }

std::string timeLeft(double seconds) {
    if (seconds < 100) return format("%.0f s left", seconds);
    return format("%.0f min left", seconds / 60);
}

}  // namespace

std::string progressText(uint64_t done, uint64_t total, double seconds) {
    std::string perSecond = format("%.1f MB/s", rate(done, seconds));
    if (total == 0) return megabytes(done) + " MB, " + perSecond;
    uint64_t shown = std::min(done, total);  // a file may grow while it is read
    std::string text = megabytes(shown) + " of " + megabytes(total) + " MB (" +
                       format("%.0f%%", 100.0 * double(shown) / double(total)) + "), " + perSecond;
    // Assumes the average rate so far goes on: 25 of 100 MB in 5 s leaves 75 / 25 * 5 = 15 s. With
    // nothing done there is no rate to divide by.
    if (done > 0) text += ", " + timeLeft(double(total - shown) / double(done) * seconds);
    return text;
}

std::string summaryText(uint64_t done, double seconds) {
    return megabytes(done) + " MB in " + format("%.1f s", seconds) + ", " + format("%.1f MB/s", rate(done, seconds));
}

Progress::Progress(uint64_t total, bool terminal) : total_(total), terminal_(terminal) {}

double Progress::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(uint64_t done) {
    std::lock_guard<std::mutex> hold(lock_);
    double t = elapsed();
    // The next report is due a second after the last one, not on a fixed grid: one at 1.4 s is
    // followed at 2.4 s or later.
    if (t < next_) return;
    next_ = t + 1.0;
    std::string text = progressText(done, total_, t);
    if (terminal_) {
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        open_ = true;
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void Progress::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    clearLocked();
}

// The caller holds lock_. finish() needs this form because std::mutex cannot be locked twice by
// one thread.
void Progress::clearLocked() {
    if (open_) std::fputs("\r\033[K", stderr);
    open_ = false;
}

void Progress::finish(uint64_t done) {
    std::lock_guard<std::mutex> hold(lock_);
    clearLocked();
    std::fprintf(stderr, "%s\n", summaryText(done, elapsed()).c_str());
}

}  // namespace cli
