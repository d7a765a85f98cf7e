#include "monitor/DialogConnect.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "monitor/IPv4AddressEdit.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

DialogConnect::DialogConnect(DeviceManager& manager, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      usb_(new QCheckBox(text::ConnectUsb, this)),
      address_(new IPv4AddressEdit(this)),
      port_(new QLineEdit(this)) {
    namespace id = ctl::connect;
    setWindowTitle(text::PlainCaption);
    setObjectName(QString::number(id::Dialog));
    usb_->setObjectName(QString::number(id::Usb));
    address_->setObjectName(QString::number(id::Address));
    port_->setObjectName(QString::number(id::Port));
    // Digits only, like an unsigned-number field; the range is checked on OK.
    port_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), this));
    if (const ProbeDevice* device = manager_.current) {
        usb_->setChecked(device->transportKind == TransportKind::Usb);
        address_->setAddress(device->peerAddress());
        port_->setText(QString::number(device->peerPort()));
    } else {
        address_->setAddress(0);
        port_->setText(QStringLiteral("0"));
    }
    auto* form = new QFormLayout(this);
    form->addRow(usb_);
    form->addRow(text::IpAddressLabel, address_);
    form->addRow(text::PortNumberLabel, port_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DialogConnect::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void DialogConnect::accept() {
    bool ok = false;
    const qulonglong port = port_->text().toULongLong(&ok);
    if (!ok) {
        QMessageBox::warning(this, text::AppTitle, text::PositiveInteger);
        port_->setFocus();
        return;
    }
    // A port past 65535 would silently become another port; it is refused instead.
    if (port > kMaxPort) {
        QMessageBox::warning(this, text::AppTitle, text::PortTooLarge);
        port_->setFocus();
        return;
    }
    QDialog::accept();
    ProbeDevice* device = manager_.current;
    if (device == nullptr) return;
    const bool usb = usb_->isChecked();
    const uint32_t address = address_->address();
    const auto port16 = static_cast<uint16_t>(port);
    if (usb == (device->transportKind == TransportKind::Usb) && address == device->peerAddress() &&
        port16 == device->peerPort())
        return;
    device->switchTransport(usb ? TransportKind::Usb : TransportKind::Network, address, port16);
    manager_.listChanged = true;
    if (parentWidget() != nullptr) parentWidget()->window()->update();
}

}  // namespace kerrova
