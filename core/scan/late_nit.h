// scanLateNit: network data from a later korvane-si run of the same
// multiplex merged into the first run's document.
#pragma once

#include <optional>

#include "json/value.h"

namespace core::scan {

// The merged document, or nothing when `late` is about another multiplex
// or brings neither transports nor channel numbers.
std::optional<json::Value> mergeLateNit(const json::Value& first, const json::Value& late);

}  // namespace core::scan
