#pragma once

#include "protocol/DeviceIntf.h"

namespace kerrova {

// The NET probe: temperatures are shown as reported, in the selected unit.
class KerrovaNetIntf : public DeviceIntf {
  public:
    void formatTemperature(int32_t fahrenheit, bool celsius, char* buffer,
                           size_t size) const override;
};

}  // namespace kerrova
