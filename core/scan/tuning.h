// What the scan verbs share about tuning objects and korvane-si documents:
// the delivery family of a system name, the frequencies each family can
// tune, the echo writer, and the lenient reading of document members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace core::scan {

enum class Family { Terrestrial, Satellite, Cable, Iptv, Atsc };

// "dvbt"/"dvbt2" terrestrial, "dvbs"/"dvbs2"/"dvbs2x" satellite,
// "dvbc"/"dvbc2" cable, "ip" iptv, anything else (empty included) atsc.
Family familyOf(std::string_view system);

// Whether a frequency can be tuned by the family: terrestrial 47000 to
// 1000000 kHz, cable 47000 to 1002000 kHz, any other family anything above 0.
bool inFamilyRange(Family family, double freqKHz);

// Writes a value as Writer::value does (arrays in order, object members in
// key order) except that every number takes Writer::number's form, so a
// tuning object echoes with six significant digits whatever the client sent.
void writeEcho(json::Writer& out, const json::Value& v);

// writeEcho that stops, returning false, once the writer would hold more
// than `limit` bytes; what it wrote by then is a fragment to discard. A
// string too long to fit is refused before any of it is written, so
// stopping costs at most the limit.
bool writeEchoWithin(json::Writer& out, const json::Value& v, size_t limit);

// The member as a number truncated toward zero (saturated at the ends of
// the 64-bit range), or 0 when it is not a number.
int64_t intOf(const json::Value& v);

// Members of an object read with intOf, in decimal and joined with ":"
// ("onid:tsid", "onid:tsid:sid").
std::string keyOf(const json::Value& object, std::initializer_list<std::string_view> members);

// The member's string when it is a string, else empty.
std::string_view textOf(const json::Value& v);

// Sets a member on a value, making it an object first if it is not one.
void setMember(json::Value& object, std::string_view key, json::Value value);

// An empty array or object, an empty string, zero, false or null.
json::Value emptyOf(json::Kind kind);
json::Value numberValue(double x);
json::Value stringValue(std::string_view s);

}  // namespace core::scan

namespace core::scan {

// Results that repeat a client's value (a tuning object per service or per
// alternative frequency) could grow far beyond the request; a result that
// passes this size is refused rather than built.
inline constexpr size_t kMaxResultBytes = size_t(256) << 20;

// The tuning objects of one result together, as echoed. They are the part
// that a small request can multiply (a 1 MiB object once per alternative
// or per service), so they are bounded on their own, well below the result:
// a real scan's come to a few megabytes (ten thousand services of a
// 300-byte tuning object are 3 MB).
inline constexpr size_t kMaxTuningBytes = size_t(32) << 20;

struct ResultLimits {
    size_t resultBytes = kMaxResultBytes;
    size_t tuningBytes = kMaxTuningBytes;
};

// Throws E_BAD_PARAMS once the writer holds more than `limit` bytes.
void checkResultSize(const json::Writer& out, size_t limit);

// Throw E_BAD_PARAMS for a result that would pass `limit` bytes, and for one
// whose tuning objects would.
[[noreturn]] void refuseResult(size_t limit);
[[noreturn]] void refuseTunings(size_t limit);

}  // namespace core::scan
