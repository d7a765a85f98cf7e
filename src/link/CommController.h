#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "link/ProbeModel.h"

namespace kerrova {

enum class CommState : int32_t { Initial = 0, Open = 1, Failed = 2, Closed = 3 };

// A link that carries whole protocol frames to one probe and back.
// open: 0 or negative. send: bytes taken or negative. receive: bytes placed (> 0),
// 0 when nothing arrived within the time-out, negative on failure. close: 0, or -1
// when nothing was open.
class CommController {
  public:
    CommController() = default;
    CommController(const CommController&) = delete;
    CommController& operator=(const CommController&) = delete;
    virtual ~CommController() = default;

    virtual int open() = 0;
    virtual int send(const uint8_t* data, int count) = 0;
    virtual int receive(uint8_t* buffer, int length, int timeoutMs) = 0;
    virtual int close() = 0;

    // Read by the thread that runs exchanges while another thread may close the link.
    std::atomic<CommState> state{CommState::Initial};
    // Told the model a link found when it opens; only the USB transport can tell
    // the two models apart, so only it calls this.
    std::function<void(ProbeModel)> modelFound;
    // Raised by the exchange's owner to give up; a receive that waits on a device
    // looks at it while it waits. Set by the exchange that uses this link.
    const std::atomic<bool>* abortFlag = nullptr;
};

}  // namespace kerrova
