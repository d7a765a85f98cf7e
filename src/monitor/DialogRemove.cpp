/*
 * Closes the dialog, then passes the chosen device to the remover or, with none set, has the
 * manager remove it by its position.
 */
#include "monitor/DialogRemove.h"

#include "resources/Strings.h"

namespace kerrova {

DialogRemove::DialogRemove(DeviceManager& manager, QWidget* parent)
    : DeviceChoiceDialog(manager, text::RemoveDeviceCaption, parent) {}

void DialogRemove::accept() {
    QDialog::accept();
    if (remover_) {
        if (ProbeDevice* device = manager_.deviceAt(selectedPosition())) remover_(device);
        return;
    }
    manager_.removeDeviceAt(selectedPosition());
}

}  // namespace kerrova
