#pragma once

#include "monitor/DeviceChoiceDialog.h"

namespace kerrova {

// Manage > Remove Device: the chosen device leaves the list and its link is closed.
class DialogRemove : public DeviceChoiceDialog {
    Q_OBJECT
  public:
    explicit DialogRemove(DeviceManager& manager, QWidget* parent = nullptr);
    void accept() override;
};

}  // namespace kerrova
