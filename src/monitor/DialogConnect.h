#pragma once

#include <QDialog>

#include "devices/DeviceManager.h"

class QCheckBox;
class QLineEdit;

namespace kerrova {

class IPv4AddressEdit;

// Probe > Connect: moves the selected probe between USB and the network, or to
// another address or port.
class DialogConnect : public QDialog {
    Q_OBJECT
  public:
    static constexpr unsigned kMaxPort = 65535;

    explicit DialogConnect(DeviceManager& manager, QWidget* parent = nullptr);

    QCheckBox* usbBox() const { return usb_; }
    IPv4AddressEdit* addressEdit() const { return address_; }
    QLineEdit* portEdit() const { return port_; }

    // Checks the port, then moves the device if anything changed, and closes; a bad
    // port keeps the dialog open.
    void accept() override;

  private:
    DeviceManager& manager_;
    QCheckBox* usb_;
    IPv4AddressEdit* address_;
    QLineEdit* port_;
};

}  // namespace kerrova
