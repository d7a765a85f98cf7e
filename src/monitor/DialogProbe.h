#pragma once

#include <functional>

#include "monitor/DeviceChoiceDialog.h"

namespace kerrova {

// Manage > Probe Device: the chosen device becomes the one shown, its log read anew.
class DialogProbe : public DeviceChoiceDialog {
    Q_OBJECT
  public:
    explicit DialogProbe(DeviceManager& manager, QWidget* parent = nullptr);
    void accept() override;
    // Who makes the chosen device the one shown; unset, it is at once.
    void setChooser(std::function<void(ProbeDevice*)> chooser) { chooser_ = std::move(chooser); }

  private:
    std::function<void(ProbeDevice*)> chooser_;
};

}  // namespace kerrova
