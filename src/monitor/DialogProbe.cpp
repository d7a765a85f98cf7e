/*
 * Closes the dialog, then hands the chosen device to the chooser or, with none set, makes it
 * current itself and marks its log for rereading.
 */
#include "monitor/DialogProbe.h"

#include "resources/Strings.h"

namespace kerrova {

DialogProbe::DialogProbe(DeviceManager& manager, QWidget* parent)
    : DeviceChoiceDialog(manager, text::ProbeDeviceCaption, parent) {}

void DialogProbe::accept() {
    QDialog::accept();
    ProbeDevice* device = manager_.deviceAt(selectedPosition());
    // Without a device at the chosen position the current one stays.
    if (device == nullptr) return;
    if (chooser_) {
        chooser_(device);
        return;
    }
    device->rereadLog = true;
    manager_.current = device;
}

}  // namespace kerrova
