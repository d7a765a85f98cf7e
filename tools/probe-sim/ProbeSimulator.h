#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "SimOptions.h"
#include "protocol/Frame.h"

namespace kerrova::sim {

// The probe's side of the exchange, independent of how frames travel: takes one
// request, applies the faults, and says which frames go back.
class ProbeSimulator {
public:
    explicit ProbeSimulator(SimOptions options);

    // Writes the frames to send back into out[0..n) and returns n (0, 1 or 2).
    int respond(const Frame& request, Frame out[2]);

    // A copy of every request received so far (only with SimOptions::record).
    std::vector<Frame> received() const;
    // How many requests have arrived.
    long requestCount() const { return requests_.load(); }
    // The wait before the answers of the last request go out (the fault's delay
    // plus a step's own, such as a slow erase).
    int answerDelayMs() const { return delayMs_.load() + extraDelayMs_.load(); }

    // Reads or changes the probe's state from another thread.
    template <typename F>
    auto withState(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }
    void setSilent(bool silent) { silent_ = silent; }
    // New faults from now on: their counters start again and the record is cleared.
    void setFaults(const Faults& faults);

private:
    bool loseThisAnswer();

    SimOptions options_;
    mutable std::mutex mutex_;
    ProbeState state_;
    std::vector<Frame> received_;
    std::atomic<long> requests_{0};
    std::atomic<bool> silent_;
    std::atomic<int> delayMs_;
    std::atomic<int> extraDelayMs_{0};
    long answersDue_ = 0;
    long sinceFaults_ = 0;
    std::mt19937 random_;
};

}  // namespace kerrova::sim
