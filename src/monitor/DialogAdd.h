#pragma once

#include <QDialog>

#include "devices/DeviceManager.h"

class QCheckBox;
class QLineEdit;

namespace kerrova {

class IPv4AddressEdit;

// Manage > Add Device: a USB probe, or a NET probe at an address and port.
class DialogAdd : public QDialog {
    Q_OBJECT
  public:
    static constexpr unsigned kMaxPort = 65535;

    explicit DialogAdd(DeviceManager& manager, QWidget* parent = nullptr);

    QCheckBox* usbBox() const { return usb_; }
    IPv4AddressEdit* addressEdit() const { return address_; }
    QLineEdit* portEdit() const { return port_; }

    // Checks the port, then appends the device and closes; a bad port keeps it open.
    void accept() override;

  private:
    DeviceManager& manager_;
    QCheckBox* usb_;
    IPv4AddressEdit* address_;
    QLineEdit* port_;
};

}  // namespace kerrova
