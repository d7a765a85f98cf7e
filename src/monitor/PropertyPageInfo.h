#pragma once

#include "monitor/PropertyPage.h"

class QCheckBox;

namespace kerrova {

// The Configure sheet's Info page: serial number, version, clock, location, and
// whether the write sets the probe's clock.
class PropertyPageInfo : public PropertyPage {
    Q_OBJECT
  public:
    PropertyPageInfo(ConfigureSettings& settings, bool celsius, QWidget* parent = nullptr);

  protected:
    bool storeMore(QString& message, QWidget*& field) override;

  private:
    QCheckBox* setTime_;
};

}  // namespace kerrova
