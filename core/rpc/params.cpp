#include "rpc/params.h"

#include <cmath>
#include <limits>

namespace rpc {

void badParams(std::string message) { throw VerbError{"E_BAD_PARAMS", std::move(message)}; }

namespace {
// "'name' must be ..." built by appending (GCC 12 at -O3 misreads the
// equivalent chain of operator+ as an overlapping copy).
[[noreturn]] void badMember(std::string_view name, std::string_view mustBe) {
    std::string m;
    m.reserve(name.size() + mustBe.size() + 2);
    m += '\'';
    m += name;
    m += '\'';
    m += mustBe;
    badParams(std::move(m));
}
}  // namespace

int64_t requireNumber(const json::Value& params, std::string_view name) {
    const json::Value& v = params.get(name);
    if (!v.isNumber() || !std::isfinite(v.number) || std::fabs(v.number) > 9e15)
        badMember(name, " must be a number");
    return static_cast<int64_t>(v.number);
}

std::string requireString(const json::Value& params, std::string_view name) {
    const json::Value& v = params.get(name);
    if (!v.isString() || v.string.empty())
        badMember(name, " must be a non-empty string");
    return v.string;
}

const json::Value& requireArray(const json::Value& params, std::string_view name) {
    const json::Value& v = params.get(name);
    if (!v.isArray()) badMember(name, " must be an array");
    return v;
}

namespace {
template <typename T>
T saturate(double x) {
    if (std::isnan(x)) return 0;
    // 2^63 and 2^31 are exact doubles; anything at or above is out of range.
    constexpr double hi = -static_cast<double>(std::numeric_limits<T>::min());
    if (x >= hi) return std::numeric_limits<T>::max();
    if (x < static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(x);
}
}  // namespace

int64_t saturateToInt64(double x) { return saturate<int64_t>(x); }
int32_t saturateToInt32(double x) { return saturate<int32_t>(x); }

}  // namespace rpc
