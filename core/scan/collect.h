// scanCollect: the channel list of a scanned source, from the korvane-si
// document and tuning object of every multiplex the scan reached.
#pragma once

#include <cstddef>

#include "json/value.h"
#include "json/writer.h"

namespace core::scan {

// `found` is the array of {"si", "tuning"} elements, `bouquet` the user's
// chosen bouquet (anything but an object means none). Writes
// {"services": [...]}; refuses to grow past `maxBytes`.
void writeCollected(json::Writer& out, const json::Value& found, const json::Value& bouquet, size_t maxBytes);

}  // namespace core::scan
