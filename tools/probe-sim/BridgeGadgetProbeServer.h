#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProbeSimulator.h"
#include "base/UniqueFd.h"
#include "link/SerialFramer.h"

namespace kerrova::sim {

// Serves a ProbeSimulator as the device side of the NET probe's USB-to-UART bridge,
// through a FunctionFS function (a folder where functionfs is mounted): answers the
// vendor requests the host's bridge driver makes (part number, line control, baud
// rate, flow control, modem and queue status) and carries the serial line's framed
// bytes on two bulk endpoints.
class BridgeGadgetProbeServer {
  public:
    // The part number the bridge reports (a single-port bridge).
    static constexpr uint8_t kPartNumber = 0x02;

    BridgeGadgetProbeServer(ProbeSimulator& simulator, std::string folder);
    ~BridgeGadgetProbeServer();
    BridgeGadgetProbeServer(const BridgeGadgetProbeServer&) = delete;
    BridgeGadgetProbeServer& operator=(const BridgeGadgetProbeServer&) = delete;

    // Writes the function's descriptors and starts serving; from then on the
    // gadget can be bound to its controller. False (errno set) on failure.
    bool start();
    void stop();

  private:
    void serveControl();
    void handleSetup(const uint8_t* setup);
    void serveRequests();
    void sendAnswers();
    void queueAnswer(const Frame& answer);
    void interrupt(std::thread& thread, const std::atomic<bool>& left);
    void reportLine();

    ProbeSimulator& simulator_;
    std::string folder_;
    UniqueFd ep0_;
    UniqueFd out_;  // host to device
    UniqueFd in_;   // device to host
    UniqueFd stop_;
    std::atomic<bool> stopping_{false};
    SerialFramer framer_;
    std::thread control_;
    std::thread reader_;
    std::thread writer_;
    std::atomic<bool> readerLeft_{false};
    std::atomic<bool> writerLeft_{false};

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::vector<uint8_t>> answers_;

    // The line as the host's driver set it.
    uint16_t lineControl_ = 0x0800;
    uint32_t baudRate_ = 9600;
    uint32_t handshake_ = 0;
};

}  // namespace kerrova::sim
