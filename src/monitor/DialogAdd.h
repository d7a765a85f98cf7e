#pragma once

#include "monitor/ProbeLinkDialog.h"

namespace kerrova {

// Manage > Add Device: a USB probe, or a NET probe at an address and port.
class DialogAdd : public ProbeLinkDialog {
    Q_OBJECT
  public:
    explicit DialogAdd(DeviceManager& manager, QWidget* parent = nullptr);

    // Checks the port, then appends the device and closes; a bad port keeps it open.
    void accept() override;
};

}  // namespace kerrova
