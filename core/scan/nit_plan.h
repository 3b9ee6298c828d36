// scanNitPlan: a transport of a network information table turned into
// tuning objects for the tuner that reached the first multiplex.
#pragma once

#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "scan/tuning.h"

namespace core::scan {

struct NitPlan {
    // "other-system", "unsupported" or "no-frequency"; empty when tunable.
    std::string_view skip;
    // The template: every member but "freqKHz" holds for every frequency.
    json::Value tuning;
    // The main frequency (when usable) and then the usable alternatives.
    std::vector<double> frequencies;
};

// `first` is the tuning object of the first multiplex, `transport` an
// element of a document's mux.transports, `systems` the delivery systems
// the tuner supports (non-strings ignored).
NitPlan planFromNit(const json::Value& first, const json::Value& transport, const json::Value& systems);

// {"skip": ...} or {"tuning": T, "alts": [...]}, each tuning echoed, as the
// writer's whole value. A result past either limit is refused before any of
// it is written.
void writeNitPlan(json::Writer& out, const NitPlan& plan, const ResultLimits& limits);

}  // namespace core::scan
