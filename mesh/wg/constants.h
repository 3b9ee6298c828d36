// The protocol's clock and its timer and message limits (the WireGuard
// paper, section 6.1).
#pragma once

#include <chrono>
#include <cstdint>

namespace wg {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;
using WallTime = std::chrono::system_clock::time_point;

using namespace std::chrono_literals;

constexpr Duration kRekeyAfterTime = 120s;
constexpr Duration kRejectAfterTime = 180s;
constexpr Duration kRekeyAttemptTime = 90s;
constexpr Duration kRekeyTimeout = 5s;
constexpr Duration kKeepaliveTimeout = 10s;
constexpr Duration kCookieRefreshTime = 120s;
// An initiator's session is renewed when data comes in this late in its life.
constexpr Duration kRekeyOnReceiveAge = kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout;
constexpr uint64_t kRekeyAfterMessages = uint64_t(1) << 60;
constexpr uint64_t kRejectAfterMessages = UINT64_MAX - (uint64_t(1) << 13);
// At most one initiation per peer is taken in this time, so a replayed or
// flooded initiation cannot make us churn sessions.
constexpr Duration kInitiationMinInterval = 20ms;

}  // namespace wg
