#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "ProbeSimulator.h"
#include "base/UniqueFd.h"
#include "link/SerialFramer.h"

namespace kerrova::sim {

// Serves a ProbeSimulator over a pseudo-terminal with the serial line's framing,
// as the NET probe's bridge would. The program opens path() like a bridge's port.
class PtyProbeServer {
  public:
    // With noise, stray bytes, broken frames and frames with a bad CRC go out
    // before the answers (which still arrive whole), drawn from seed.
    explicit PtyProbeServer(ProbeSimulator& simulator, bool noise = false, uint32_t seed = 1);
    ~PtyProbeServer();
    PtyProbeServer(const PtyProbeServer&) = delete;
    PtyProbeServer& operator=(const PtyProbeServer&) = delete;

    // Opens the pseudo-terminal and starts serving; false on failure.
    bool start();
    // Stops serving and closes the pseudo-terminal: the program's side hangs up.
    void stop();
    const std::string& path() const { return path_; }
    // Switches the noise off (or on again) from another thread.
    void setNoise(bool noise) { noise_ = noise; }

  private:
    void serve();
    void answer(const Frame& request);
    void sendNoise(const uint8_t* line, int length);
    void sendBytes(const uint8_t* bytes, int count);
    bool waitForStop(int ms);

    ProbeSimulator& simulator_;
    std::atomic<bool> noise_;
    std::mt19937 random_;
    UniqueFd master_;
    // Held open so that the line stays up while no program has the port open.
    UniqueFd slave_;
    UniqueFd stop_;
    std::string path_;
    SerialFramer framer_;
    std::thread thread_;
};

}  // namespace kerrova::sim
