#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ProbeModel.h"

namespace kerrova {

// What differs between the two probe models when the program shows a temperature.
class DeviceIntf {
  public:
    // Callers pass buffers of 20 or 30 bytes; this many always suffices.
    static constexpr size_t kTemperatureText = 30;

    DeviceIntf() = default;
    DeviceIntf(const DeviceIntf&) = delete;
    DeviceIntf& operator=(const DeviceIntf&) = delete;
    virtual ~DeviceIntf() = default;

    // A temperature in degrees Fahrenheit as text in the unit the user chose, at
    // most size - 1 characters.
    virtual void formatTemperature(int32_t fahrenheit, bool celsius, char* buffer,
                                   size_t size) const = 0;

    std::string temperatureText(int32_t fahrenheit, bool celsius) const;

  protected:
    // "%dF", or "%dC" when celsius is set.
    static void formatInUnit(int32_t fahrenheit, bool celsius, char* buffer, size_t size);
};

// The process-wide behaviour object of a model; nullptr for an unknown model.
// Callers never own it.
const DeviceIntf* modelIntf(ProbeModel model);

}  // namespace kerrova
