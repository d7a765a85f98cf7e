#pragma once

#include <cstdint>

namespace kerrova {

// What the last Configure, Clear Log or Celsius command left for the view to do.
namespace request {
constexpr int32_t None = 0;
constexpr int32_t LogClearedPowerDown = 1009;
constexpr int32_t LogClearedRestart = 1010;
constexpr int32_t ReloadLog = 1030;
}  // namespace request

}  // namespace kerrova
