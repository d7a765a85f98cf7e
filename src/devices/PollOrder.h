#pragma once

#include <cstddef>
#include <vector>

#include "devices/ProbeDevice.h"

namespace kerrova {

// The order in which a poll over many devices starts them: first those that are
// not connected (a silent one spends its time-outs while the others are read),
// then the rest, each group in the list's order. Positions into devices.
std::vector<size_t> slowFirst(const std::vector<ProbeDevice*>& devices);

}  // namespace kerrova
