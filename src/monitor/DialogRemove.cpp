#include "monitor/DialogRemove.h"

#include "resources/Strings.h"

namespace kerrova {

DialogRemove::DialogRemove(DeviceManager& manager, QWidget* parent)
    : DeviceChoiceDialog(manager, text::RemoveDeviceCaption, parent) {}

void DialogRemove::accept() {
    QDialog::accept();
    manager_.removeDeviceAt(selectedPosition());
}

}  // namespace kerrova
