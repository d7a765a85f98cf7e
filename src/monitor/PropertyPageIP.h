#pragma once

#include "monitor/PropertyPage.h"

namespace kerrova {

// The Configure sheet's IP Config page (NET model): the probe's own network settings.
class PropertyPageIP : public PropertyPage {
    Q_OBJECT
  public:
    PropertyPageIP(ConfigureSettings& settings, bool celsius, QWidget* parent = nullptr);
};

}  // namespace kerrova
