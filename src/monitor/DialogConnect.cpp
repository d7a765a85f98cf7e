/*
 * Shows the current device's link settings and switches the device to the edited ones. Nothing is
 * switched if the port is refused or the settings are unchanged.
 */
#include "monitor/DialogConnect.h"

#include <QCheckBox>
#include <QLineEdit>

#include "monitor/IPv4AddressEdit.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

DialogConnect::DialogConnect(DeviceManager& manager, QWidget* parent)
    : ProbeLinkDialog(manager, 10, parent) {
    namespace id = ctl::connect;
    setWindowTitle(text::PlainCaption);
    setObjectName(QString::number(id::Dialog));
    usb_->setObjectName(QString::number(id::Usb));
    address_->setObjectName(QString::number(id::Address));
    port_->setObjectName(QString::number(id::Port));
    // The fields are filled from the device's present link, so pressing OK without an edit matches
    // the comparison in accept().
    if (const ProbeDevice* device = manager_.current) {
        usb_->setChecked(device->transportKind == TransportKind::Usb);
        address_->setAddress(device->peerAddress());
        port_->setText(QString::number(device->peerPort()));
    } else {
        address_->setAddress(0);
        port_->setText(QStringLiteral("0"));
    }
}

void DialogConnect::accept() {
    uint16_t port = 0;
    // A refused port returns before the base accept(), so the dialog stays open with the entries
    // intact.
    if (!readPort(text::PortTooLarge, port)) return;
    QDialog::accept();
    ProbeDevice* device = manager_.current;
    if (device == nullptr) return;
    const bool usb = usb_->isChecked();
    const uint32_t address = address_->address();
    // All three values must match to skip the switch; for a USB device, a changed port alone still
    // leads to one.
    if (usb == (device->transportKind == TransportKind::Usb) && address == device->peerAddress() &&
        port == device->peerPort())
        return;
    device->switchTransport(usb ? TransportKind::Usb : TransportKind::Network, address, port);
    manager_.listChanged = true;
    if (parentWidget() != nullptr) parentWidget()->window()->update();
}

}  // namespace kerrova
