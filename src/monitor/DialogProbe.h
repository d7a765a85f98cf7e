#pragma once

#include "monitor/DeviceChoiceDialog.h"

namespace kerrova {

// Manage > Probe Device: the chosen device becomes the one shown, its log read anew.
class DialogProbe : public DeviceChoiceDialog {
    Q_OBJECT
  public:
    explicit DialogProbe(DeviceManager& manager, QWidget* parent = nullptr);
    void accept() override;
};

}  // namespace kerrova
