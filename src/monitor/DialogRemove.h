#pragma once

#include <functional>

#include "monitor/DeviceChoiceDialog.h"

namespace kerrova {

// Manage > Remove Device: the chosen device leaves the list and its link is closed.
class DialogRemove : public DeviceChoiceDialog {
    Q_OBJECT
  public:
    explicit DialogRemove(DeviceManager& manager, QWidget* parent = nullptr);
    void accept() override;
    // Who removes the chosen device; unset, it is removed at once.
    void setRemover(std::function<void(ProbeDevice*)> remover) { remover_ = std::move(remover); }

  private:
    std::function<void(ProbeDevice*)> remover_;
};

}  // namespace kerrova
