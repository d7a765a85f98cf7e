/*
 * Builds a USB or network device from the dialog's fields and passes its ownership to the adder if
 * one is set, otherwise to the manager.
 */
#include "monitor/DialogAdd.h"

#include <QCheckBox>

#include "devices/DeviceListFile.h"
#include "monitor/IPv4AddressEdit.h"
#include "resources/Strings.h"

namespace kerrova {

DialogAdd::DialogAdd(DeviceManager& manager, QWidget* parent)
    : ProbeLinkDialog(manager, 5, parent) {
    setWindowTitle(text::AddDeviceCaption);
}

void DialogAdd::accept() {
    uint16_t port = 0;
    // The port is read before the kind of device is looked at, so this check runs for USB as well.
    if (!readPort(text::PositiveInteger, port)) return;
    if (usb_->isChecked()) {
        // The factory may return no device; the list then stays as it is.
        if (auto device = DeviceFactory::standard().usb(ProbeModel::Original))
            add(std::move(device));
    } else {
        add(createNetworkDevice(ProbeModel::Net, address_->address(), port));
    }
    QDialog::accept();
}

void DialogAdd::add(std::unique_ptr<ProbeDevice> device) {
    if (adder_)
        adder_(std::move(device));
    else
        manager_.addDevice(std::move(device));
}

}  // namespace kerrova
