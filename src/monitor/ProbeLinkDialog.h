#pragma once

#include <QDialog>
#include <cstdint>

#include "devices/DeviceManager.h"

class QCheckBox;
class QLineEdit;

namespace kerrova {

class IPv4AddressEdit;

// What Add Device and Connect share: the "Connect USB" box, the IPv4 address and the
// port, above OK and Cancel, and the check of the port typed.
class ProbeLinkDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr unsigned kMaxPort = 65535;

    QCheckBox* usbBox() const { return usb_; }
    IPv4AddressEdit* addressEdit() const { return address_; }
    QLineEdit* portEdit() const { return port_; }

  protected:
    // The port field takes at most portDigits digits; the range is checked on OK.
    ProbeLinkDialog(DeviceManager& manager, int portDigits, QWidget* parent);
    // The port typed; false, with a message and the field active, when it is not a
    // number (text::PositiveInteger) or is past 65535 (tooLarge): such a port would
    // silently become another one.
    bool readPort(const char* tooLarge, uint16_t& port);

    DeviceManager& manager_;
    QCheckBox* usb_;
    IPv4AddressEdit* address_;
    QLineEdit* port_;
};

}  // namespace kerrova
