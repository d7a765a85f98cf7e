#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "ProbeState.h"

namespace kerrova::sim {

// How the simulated probe misbehaves; all off by default.
struct Faults {
    int loseFirst = 0;          // the first N answers are never sent
    double loseRate = 0.0;      // each later answer is lost with this probability
    double loseRequests = 0.0;  // each request is lost (never seen) with this probability
    uint32_t seed = 1;          // seed of the loss draw, so runs repeat
    int crcFirst = 0;           // the first N requests are answered with 206 instead
    bool stray = false;         // a stray answer with the previous sequence number first
    std::set<uint8_t> refuse;   // opcodes answered with 203
    std::set<uint8_t> lose;     // opcodes never answered
    int delayMs = 0;            // every answer waits this long
    bool silent = false;        // never answer anything
};

struct SimOptions {
    ProbeState initial;
    Faults faults;
    // Keep every request received, for tests that count what was sent.
    bool record = false;
};

}  // namespace kerrova::sim
