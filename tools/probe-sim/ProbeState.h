#pragma once

#include <cstdint>
#include <string>

namespace kerrova::sim {

// Everything the simulated probe remembers for the run.
struct ProbeState {
    uint32_t serialNumber = 12345;
    std::string firmwareVersion = "3.07";
};

}  // namespace kerrova::sim
