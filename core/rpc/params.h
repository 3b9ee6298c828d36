// Parameter checks shared by every verb. Each throws VerbError
// {"E_BAD_PARAMS", "'<name>' must be ..."} when the member does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"
#include "rpc/verb_error.h"

namespace rpc {

// A finite number of magnitude at most 9e15, truncated toward zero.
int64_t requireNumber(const json::Value& params, std::string_view name);
// A string of at least one byte.
std::string requireString(const json::Value& params, std::string_view name);
const json::Value& requireArray(const json::Value& params, std::string_view name);

[[noreturn]] void badParams(std::string message);

// Conversions of client-supplied doubles that are defined for every input:
// NaN gives 0, values beyond the range give the nearest end.
int64_t saturateToInt64(double x);
int32_t saturateToInt32(double x);

}  // namespace rpc
