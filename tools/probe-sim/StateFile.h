#pragma once

#include <string>

#include "ProbeState.h"

namespace kerrova::sim {

// Loads initial settings ("name = value" lines, names in kStateFileHelp) over
// those already in state; false with a message naming the line.
bool loadStateFile(const std::string& path, ProbeState& state, std::string& error);

extern const char* const kStateFileHelp;

}  // namespace kerrova::sim
