#include "monitor/DialogProbe.h"

#include "resources/Strings.h"

namespace kerrova {

DialogProbe::DialogProbe(DeviceManager& manager, QWidget* parent)
    : DeviceChoiceDialog(manager, text::ProbeDeviceCaption, parent) {}

void DialogProbe::accept() {
    QDialog::accept();
    if (ProbeDevice* device = manager_.deviceAt(selectedPosition())) {
        device->rereadLog = true;
        manager_.current = device;
    }
}

}  // namespace kerrova
