#pragma once

#include <cstdint>

namespace kerrova {

// The two probe models; the USB link tells them apart by what it finds plugged in.
enum class ProbeModel : int32_t { Original = 0, Net = 1 };

}  // namespace kerrova
