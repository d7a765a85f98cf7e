#pragma once

#include "protocol/DeviceIntf.h"

namespace kerrova {

// The original probe reports one byte per temperature; 255 marks a missing reading.
class KerrovaOrigIntf : public DeviceIntf {
  public:
    // Above this the reading is shown as "??".
    static constexpr int32_t kHighestReading = 140;

    void formatTemperature(int32_t fahrenheit, bool celsius, char* buffer,
                           size_t size) const override;
};

}  // namespace kerrova
