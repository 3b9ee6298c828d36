/*
 * Formats log lines, their timestamps and durations. Logger::log puts the timestamp before the
 * message, ends the line if needed and ignores the result of the write, so callers never learn of
 * a failed one.
 */
#include "logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "io/write_all.h"

namespace meshnet {

std::string logTimestamp(std::chrono::system_clock::time_point t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    time_t secs = time_t(us / 1000000);
    long micros = long(us % 1000000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1 microsecond becomes
    // second -1 and 999999 microseconds.
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    tm local{};
    localtime_r(&secs, &local);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros);
    return buf;
}

void Logger::log(std::string_view message) const {
    if (fd_ < 0) return;
    std::string line = logTimestamp(std::chrono::system_clock::now());
    line += message;
    // The timestamp is already in the line, so back() is defined even for an empty message.
    if (line.back() != '\n') line += '\n';
    (void)io::writeAll(fd_, line);
}

std::string durationText(std::chrono::milliseconds d) {
    long long ms = d.count();
    if (ms == 0) return "0s";
    std::string sign = ms < 0 ? "-" : "";
    // Negating as unsigned is defined even for the lowest value, whose positive form does not fit
    // a long long.
    unsigned long long u = ms < 0 ? 0ULL - (unsigned long long)ms : (unsigned long long)ms;
    if (u < 1000) return sign + std::to_string(u) + "ms";
    unsigned long long h = u / 3600000, m = (u / 60000) % 60, s = (u / 1000) % 60, frac = u % 1000;
    std::string out = sign;
    if (h) out += std::to_string(h) + "h";
    // Minutes appear whenever hours do, even as zero. 63500 ms gives m=1, s=3 and frac=500, and
    // ".500" is trimmed to ".5", so the text is "1m3.5s".
    if (h || m) out += std::to_string(m) + "m";
    out += std::to_string(s);
    if (frac) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03llu", frac);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "s";
}

}  // namespace meshnet
