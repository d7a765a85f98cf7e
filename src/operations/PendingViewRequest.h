#pragma once

#include <atomic>
#include <cstdint>

namespace kerrova {

// What the last Configure, Clear Log or Celsius command left for the view to do.
namespace request {
constexpr int32_t None = 0;
constexpr int32_t LogClearedPowerDown = 1009;
constexpr int32_t LogClearedRestart = 1010;
constexpr int32_t ReloadLog = 1030;
}  // namespace request

// Takes the request `wanted` if it is the one left, in one atomic step, so that a
// request stored by another thread meanwhile is never wiped out; true when taken.
inline bool takeViewRequest(std::atomic<int32_t>& pending, int32_t wanted) {
    int32_t expected = wanted;
    return pending.compare_exchange_strong(expected, request::None);
}

}  // namespace kerrova
