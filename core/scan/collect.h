// scanCollect: the channel list of a scanned source, from the korvane-si
// document and tuning object of every multiplex the scan reached.
#pragma once

#include <cstddef>

#include "json/value.h"
#include "json/writer.h"
#include "scan/tuning.h"

namespace core::scan {

// `found` is the array of {"si", "tuning"} elements, `bouquet` the user's
// chosen bouquet (anything but an object means none). Writes
// {"services": [...]}; refuses to grow past either limit, each service's
// tuning checked before it is written and the result after each service.
void writeCollected(json::Writer& out, const json::Value& found, const json::Value& bouquet,
                    const ResultLimits& limits);

}  // namespace core::scan
