#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kerrova::sim {

// The simulated probe's firmware area and how its update steps behave.
struct FirmwareState {
    static constexpr int kDefaultResetSilenceMs = 3000;

    // Options: how long the probe stays silent while it starts a new image, a slow
    // erase (its answer comes this much later), a verify that always fails.
    int resetSilenceMs = kDefaultResetSilenceMs;
    int eraseMs = 0;
    bool verifyFails = false;

    // The image written since the last EraseFlash, each block at its offset.
    bool erased = false;
    bool imageVerified = false;
    std::vector<uint8_t> image;
    // No request is answered before this (the restart after a ResetProbe).
    std::chrono::steady_clock::time_point silentUntil{};
    // Extra wait of the answer now being made (set by a handler, per request).
    int answerDelayMs = 0;
};

}  // namespace kerrova::sim
