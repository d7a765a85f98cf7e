#pragma once

#include "monitor/ProbeLinkDialog.h"

namespace kerrova {

// Probe > Connect: moves the selected probe between USB and the network, or to
// another address or port.
class DialogConnect : public ProbeLinkDialog {
    Q_OBJECT
  public:
    explicit DialogConnect(DeviceManager& manager, QWidget* parent = nullptr);

    // Checks the port, then moves the device if anything changed, and closes; a bad
    // port keeps the dialog open.
    void accept() override;
};

}  // namespace kerrova
