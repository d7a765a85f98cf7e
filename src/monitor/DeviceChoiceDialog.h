#pragma once

#include <QDialog>

#include "devices/DeviceManager.h"

class QComboBox;

namespace kerrova {

// A drop-down of every known device's description, nothing preselected; the base
// of the Probe Device and Remove Device dialogs.
class DeviceChoiceDialog : public QDialog {
    Q_OBJECT
  public:
    DeviceChoiceDialog(DeviceManager& manager, const char* caption, QWidget* parent);

    QComboBox* deviceList() const { return list_; }
    // The chosen position in the device list; -1 when nothing is chosen.
    int selectedPosition() const;

  protected:
    DeviceManager& manager_;

  private:
    QComboBox* list_;
};

}  // namespace kerrova
