// Dates, times and numbers as DVB tables carry them (EN 300 468 annex C): a
// 16-bit Modified Julian Date followed by hours, minutes and seconds as pairs
// of BCD digits, and frequencies and rates as runs of BCD digits. The one
// home of this arithmetic for korvane-si's time, event and delivery-system
// parsers and for the stream builder of the tests, which writes the same
// fields.
#pragma once

#include <cstdint>

#include "ts/byte_reader.h"

namespace ts {

inline constexpr int64_t kMjdUnixEpoch = 40587;  // the MJD of 1970-01-01
inline constexpr uint16_t kMjdUndefined = 0xFFFF;  // "no date" in start_time and time_of_change
inline constexpr int64_t kSecondsPerDay = 86400;

// Two BCD digits in one byte.
inline bool isBcdPair(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }
// Their value, unchecked: a digit above 9 counts at face value.
inline int bcdPair(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
// 0-99 as two BCD digits.
inline uint8_t toBcdPair(int v) { return uint8_t((v / 10) << 4 | v % 10); }

// `digits` BCD digits from the low end of v, most significant first. Digits
// above 9 are taken at face value: broken input gives odd numbers, not errors.
inline uint32_t bcdNumber(uint32_t v, int digits) {
    uint32_t out = 0;
    for (int i = digits - 1; i >= 0; --i) out = out * 10 + (v >> (4 * i) & 0x0F);
    return out;
}
// The low `digits` decimal digits of value as BCD.
inline uint32_t toBcdNumber(uint64_t value, int digits) {
    uint32_t out = 0;
    for (int i = 0; i < digits; ++i) {
        out |= uint32_t(value % 10) << (4 * i);
        value /= 10;
    }
    return out;
}

// hh mm ss as three BCD pairs, as received.
struct BcdClock {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;

    bool digitsValid() const { return isBcdPair(hours) && isBcdPair(minutes) && isBcdPair(seconds); }
    // A time of day (a leap second allowed); meaningful once digitsValid().
    bool isTimeOfDay() const { return bcdPair(hours) <= 23 && bcdPair(minutes) <= 59 && bcdPair(seconds) <= 60; }
    // Unchecked: also a duration, whose hours may pass 23.
    int64_t totalSeconds() const { return bcdPair(hours) * 3600 + bcdPair(minutes) * 60 + bcdPair(seconds); }
};

inline BcdClock readBcdClock(ByteReader& r) {
    BcdClock c;
    c.hours = r.u8();
    c.minutes = r.u8();
    c.seconds = r.u8();
    return c;
}

// The 40-bit UTC time field: MJD then BcdClock.
struct MjdTime {
    uint16_t mjd = 0;
    BcdClock clock;

    bool undefined() const { return mjd == kMjdUndefined; }
    // Seconds since 1970 UTC, unchecked (see BcdClock).
    int64_t unixSeconds() const { return (int64_t(mjd) - kMjdUnixEpoch) * kSecondsPerDay + clock.totalSeconds(); }
};

inline MjdTime readMjdTime(ByteReader& r) {
    MjdTime t;
    t.mjd = r.u16();
    t.clock = readBcdClock(r);
    return t;
}

// The MJD and the clock of seconds since 1970 UTC (before 1970 as well).
inline MjdTime toMjdTime(int64_t unixSeconds) {
    int64_t days = unixSeconds >= 0 ? unixSeconds / kSecondsPerDay : (unixSeconds - kSecondsPerDay + 1) / kSecondsPerDay;
    int64_t secs = unixSeconds - days * kSecondsPerDay;
    MjdTime t;
    t.mjd = uint16_t(days + kMjdUnixEpoch);
    t.clock = {toBcdPair(int(secs / 3600)), toBcdPair(int(secs / 60 % 60)), toBcdPair(int(secs % 60))};
    return t;
}

}  // namespace ts
