#pragma once

#include <array>

#include "ProbeState.h"
#include "protocol/Frame.h"

namespace kerrova::sim {

// Fills the answer to one request; false refuses it (answer type 203).
// The answer arrives zeroed with the request's sequence number in place.
using Handler = bool (*)(ProbeState& state, const Frame& request, Frame& answer);
using HandlerTable = std::array<Handler, 256>;

// One entry per opcode the probe understands; empty entries are refused.
const HandlerTable& handlerTable();

}  // namespace kerrova::sim
