#pragma once

#include <functional>
#include <memory>

#include "monitor/ProbeLinkDialog.h"

namespace kerrova {

// Manage > Add Device: a USB probe, or a NET probe at an address and port.
class DialogAdd : public ProbeLinkDialog {
    Q_OBJECT
  public:
    explicit DialogAdd(DeviceManager& manager, QWidget* parent = nullptr);

    // Checks the port, then appends the device and closes; a bad port keeps it open.
    void accept() override;
    // Who appends the new device; unset, it is appended at once.
    void setAdder(std::function<void(std::unique_ptr<ProbeDevice>)> adder) {
        adder_ = std::move(adder);
    }

  private:
    void add(std::unique_ptr<ProbeDevice> device);

    std::function<void(std::unique_ptr<ProbeDevice>)> adder_;
};

}  // namespace kerrova
