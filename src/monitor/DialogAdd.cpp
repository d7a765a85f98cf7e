#include "monitor/DialogAdd.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "devices/DeviceListFile.h"
#include "monitor/IPv4AddressEdit.h"
#include "resources/Strings.h"

namespace kerrova {

DialogAdd::DialogAdd(DeviceManager& manager, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      usb_(new QCheckBox(text::ConnectUsb, this)),
      address_(new IPv4AddressEdit(this)),
      port_(new QLineEdit(this)) {
    setWindowTitle(text::AddDeviceCaption);
    // Digits only, like an unsigned-number field; the range is checked on OK.
    port_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    auto* form = new QFormLayout(this);
    form->addRow(usb_);
    form->addRow(text::IpAddressLabel, address_);
    form->addRow(text::PortNumberLabel, port_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DialogAdd::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DialogAdd::reject);
    form->addRow(buttons);
}

void DialogAdd::accept() {
    bool ok = false;
    const unsigned port = port_->text().toUInt(&ok);
    // A port past 65535 would silently become another port; it is refused instead.
    if (!ok || port > kMaxPort) {
        QMessageBox::warning(this, text::AppTitle, text::PositiveInteger);
        port_->setFocus();
        return;
    }
    if (usb_->isChecked()) {
        if (auto device = DeviceFactory::standard().usb(ProbeModel::Original))
            manager_.addDevice(std::move(device));
    } else {
        manager_.addDevice(
            createNetworkDevice(ProbeModel::Net, address_->address(), static_cast<uint16_t>(port)));
    }
    QDialog::accept();
}

}  // namespace kerrova
