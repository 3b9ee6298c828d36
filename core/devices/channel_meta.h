// The programme on air on each live channel at a given time, with its
// times in ISO 8601.
#pragma once

#include <optional>
#include <string>

#include "json/value.h"
#include "json/writer.h"

namespace devices {

// "YYYY-MM-DDThh:mm:ssZ" of t seconds since 1970 (fractions dropped), or
// nothing outside 1970-01-01T00:00:00Z to 9999-12-31T23:59:59.999Z.
std::optional<std::string> isoTime(double t);

// Checks and writes the whole channelMeta result; throws VerbError.
void writeChannelMeta(const json::Value& params, json::Writer& out);

}  // namespace devices
