#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "link/BridgeDiscovery.h"
#include "link/CommController.h"
#include "link/HidBackend.h"
#include "link/HidCommDevice.h"
#include "link/SerialCommDevice.h"

namespace kerrova {

// A probe on USB, either model: open looks for the NET probe's bridge first and
// opens its serial port, else the original probe's HID device, and writes the
// model found into the owning device. Discovery runs on every open that is not a
// no-op, so a probe plugged back in (or swapped for the other model) is found again.
class USBCommController : public CommController {
  public:
    enum LinkKind : int32_t { NoLink = 0, SerialLink = 1, HidLink = 2 };

    // The system's discovery (libudev) and HID facility (hidapi).
    USBCommController();
    // A null HID backend means no HID devices.
    USBCommController(std::shared_ptr<BridgeDiscovery> discovery,
                      std::shared_ptr<HidBackend> hidBackend);
    ~USBCommController() override;

    // 0 when a link is open (also when it was open already), -1 when neither opened.
    int open() override;
    int send(const uint8_t* data, int count) override;
    int receive(uint8_t* buffer, int length, int timeoutMs) override;
    // Always 0. May come from another thread while receive waits; that receive
    // then returns -1.
    int close() override;

    LinkKind linkKind() const { return linkKind_; }

  private:
    void fail();
    void closeDevices();

    std::shared_ptr<BridgeDiscovery> discovery_;
    std::atomic<LinkKind> linkKind_{NoLink};
    SerialCommDevice serialDevice_;
    HidCommDevice hidDevice_;
    std::atomic<CommDevice*> activeDevice_{nullptr};
};

}  // namespace kerrova
