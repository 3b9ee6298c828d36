/*
 * Picks, for each channel's list of events, the one on air at a given time, and writes its title,
 * description and ISO 8601 times. The writer checks the top-level params first, then takes
 * channels in order, checking each one's events just before writing its object, so a bad event in
 * a later channel throws after earlier channels are written. Times go through a range test, then a
 * split into days and seconds of the day, then a calendar conversion done in integers.
 */
#include "devices/channel_meta.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "rpc/params.h"

namespace devices {

namespace {

constexpr size_t kChannelLimit = 10000;
constexpr double kLastMillisecond = 253402300799999.0;  // 9999-12-31T23:59:59.999Z
const char* const kLockedTitle = "Locked programme";

// Proleptic Gregorian date of a day count since 1970-01-01 (days >= 0).
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term keeps day 146096, the final
    // day of an era, in year 399 instead of 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;  // month from March
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

std::string prefix(size_t a, size_t d) {
    return "'channels[" + std::to_string(a) + "][" + std::to_string(d) + "]' ";
}

// `locked` may be absent or true; an explicit false is refused.
bool validEvent(const json::Value& e) {
    return e.isObject() && e.get("start").isNumber() && e.get("stop").isNumber() && e.get("title").isString() &&
           e.get("desc").isString() && (!e.has("locked") || (e.get("locked").isBool() && e.get("locked").boolean));
}

}  // namespace

std::optional<std::string> isoTime(double t) {
    // The range is tested on the double: far-out times do not fit in an
    // integer, and converting them would be undefined.
    const double ms = std::trunc(t * 1000);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(ms >= 0 && ms <= kLastMillisecond)) return std::nullopt;
    const int64_t seconds = static_cast<int64_t>(ms) / 1000;
    int64_t year, month, day;
    civilFromDays(seconds / 86400, year, month, day);
    const int64_t s = seconds % 86400;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return std::string(buf);
}

void writeChannelMeta(const json::Value& params, json::Writer& out) {
    const json::Value& now = params.get("now");
    if (!now.isNumber()) rpc::badParams("'now' must be a number");
    const json::Value& channels = params.get("channels");
    if (!channels.isArray()) rpc::badParams("'channels' must be an array");
    if (channels.array.size() > kChannelLimit) rpc::badParams("'channels' holds more than 10000 channels");

    out.beginObject();
    out.key("meta");
    out.beginArray();
    for (size_t a = 0; a < channels.array.size(); ++a) {
        const json::Value& events = channels.array[a];
        if (!events.isArray()) rpc::badParams("'channels[" + std::to_string(a) + "]' must be an array");
        const json::Value* chosen = nullptr;
        size_t chosenIndex = 0;
        for (size_t d = 0; d < events.array.size(); ++d) {
            const json::Value& e = events.array[d];
            // The loop runs on after a match so that every event of the channel is checked.
            if (!validEvent(e)) rpc::badParams(prefix(a, d) + "must be {start, stop, title, desc, locked?: true}");
            // Start is inclusive and stop exclusive: when one event stops at 100 and the next
            // starts at 100, now = 100 picks the second. If events overlap, the first in the array
            // wins.
            if (!chosen && e.get("start").number <= now.number && e.get("stop").number > now.number) {
                chosen = &e;
                chosenIndex = d;
            }
        }
        out.beginObject();
        // Both the flag and the exact title are needed; a locked event with another title is
        // written normally.
        const bool placeholder = chosen && chosen->has("locked") && chosen->get("title").string == kLockedTitle;
        // A channel with nothing to show still gets an empty object, which keeps the output
        // aligned with the input by index.
        if (chosen && !chosen->get("title").string.empty() && !placeholder) {
            std::optional<std::string> start = isoTime(chosen->get("start").number);
            std::optional<std::string> end = isoTime(chosen->get("stop").number);
            if (!start || !end)
                rpc::badParams(prefix(a, chosenIndex) + "starts or ends outside the years 1970 to 9999");
            out.key("programTitle");
            out.string(chosen->get("title").string);
            if (!chosen->get("desc").string.empty()) {
                out.key("description");
                out.string(chosen->get("desc").string);
            }
            out.key("start");
            out.string(*start);
            out.key("end");
            out.string(*end);
        }
        out.endObject();
    }
    out.endArray();
    out.endObject();
}

}  // namespace devices
