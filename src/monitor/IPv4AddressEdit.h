#pragma once

#include <QLineEdit>
#include <cstdint>

namespace kerrova {

// An IPv4 address field: takes only up to four dot-separated numbers 0 to 255.
// Numbers left blank count as 0, as in an address control.
class IPv4AddressEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit IPv4AddressEdit(QWidget* parent = nullptr);
    // The address with the first number in the top byte.
    uint32_t address() const;
    void setAddress(uint32_t address);
};

}  // namespace kerrova
