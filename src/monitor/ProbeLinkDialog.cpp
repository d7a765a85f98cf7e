/*
 * Builds the form that the derived dialogs share and turns the text of its port field into a
 * 16-bit number. The validator limits the typing to digits and a length; the range is checked only
 * when a derived dialog calls readPort, which leaves port unchanged when it fails.
 */
#include "monitor/ProbeLinkDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpressionValidator>

#include "monitor/IPv4AddressEdit.h"
#include "resources/Strings.h"

namespace kerrova {

ProbeLinkDialog::ProbeLinkDialog(DeviceManager& manager, int portDigits, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      usb_(new QCheckBox(text::ConnectUsb, this)),
      address_(new IPv4AddressEdit(this)),
      port_(new QLineEdit(this)) {
    // Digits only, like an unsigned-number field.
    port_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(portDigits)), this));
    auto* form = new QFormLayout(this);
    form->addRow(usb_);
    form->addRow(text::IpAddressLabel, address_);
    form->addRow(text::PortNumberLabel, port_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK runs a derived dialog's override where there is one.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

bool ProbeLinkDialog::readPort(const char* tooLarge, uint16_t& port) {
    bool ok = false;
    const qulonglong typed = port_->text().toULongLong(&ok);
    // An empty field fails the conversion, so it gets the first message; 65536 converts but is
    // past kMaxPort, and the cast below would make it 0.
    const char* problem = !ok ? text::PositiveInteger : typed > kMaxPort ? tooLarge : nullptr;
    if (problem != nullptr) {
        QMessageBox::warning(this, text::AppTitle, problem);
        port_->setFocus();
        return false;
    }
    port = static_cast<uint16_t>(typed);
    return true;
}

}  // namespace kerrova
