#pragma once

#include "monitor/PropertyPage.h"

class QCheckBox;

namespace kerrova {

// The Configure sheet's Alarm page: the voltage, frequency and temperature alarm
// ranges, nightly voltage logging and the digital input's polarity.
class PropertyPageAlarm : public PropertyPage {
    Q_OBJECT
  public:
    PropertyPageAlarm(ConfigureSettings& settings, bool celsius, QWidget* parent = nullptr);

  protected:
    // The polarity box can be used only when the probe answered its read.
    void afterLoad() override;

  private:
    QCheckBox* polarity_;
};

}  // namespace kerrova
