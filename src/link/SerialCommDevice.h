#pragma once

#include <termios.h>

#include <string>

#include "base/UniqueFd.h"
#include "link/CommDevice.h"
#include "link/SerialFramer.h"

namespace kerrova {

// The NET probe through the serial port of its USB-to-UART bridge: every frame
// travels in the SerialFramer envelope. The port is held exclusively while open
// and gets back the line settings it had before.
class SerialCommDevice : public CommDevice {
  public:
    // An encoded frame is built in a buffer of this size.
    static constexpr int kEncodedBufferSize = 200;
    // The longest encoded frame at 115200 baud, 10 bits a byte, rounded up.
    static constexpr int kFrameTimeMs = (kEncodedBufferSize * 10 * 1000 + 115199) / 115200;
    // How often a quiet wait looks at the abort flag.
    static constexpr int kAbortSliceMs = 20;
    static constexpr int kBaudRate = 115200;
    // Lets the bridge settle after its line settings change.
    static constexpr int kSettleMs = 60;
    // A peer that never takes the bytes (CTS held low) fails the write after this.
    static constexpr int kWriteLimitMs = 2000;

    explicit SerialCommDevice(std::string portNumber = {});
    ~SerialCommDevice() override;

    // Raw mode at 115200 baud, 8 data bits, no parity, 1 stop bit, CTS flow
    // control; the rest as read from the port. 0, or -1 when not open or refused.
    int configureLine();

    // The port's device path (the system's name of the port); set before each open.
    std::string portNumber;

  protected:
    int deviceOpen() override;
    void deviceClose() override;
    int deviceRead(uint8_t* buffer, int length, int timeoutMs) override;
    int deviceWrite(const uint8_t* bytes, int count) override;

  private:
    UniqueFd port_;
    termios saved_{};
    SerialFramer framer_;
    // Bytes taken from the port but not yet given to the framer: the framer sees
    // them one at a time, so a frame ends at its end marker and the bytes after it
    // wait here for the next read.
    uint8_t pending_[256]{};
    int pendingStart_ = 0;
    int pendingEnd_ = 0;
};

}  // namespace kerrova
