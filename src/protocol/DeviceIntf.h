#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kerrova {

class ProbeDevice;

// What differs between the two probe models when the program shows a temperature.
class DeviceIntf {
  public:
    // Callers pass buffers of 20 or 30 bytes; this many always suffices.
    static constexpr size_t kTemperatureText = 30;

    DeviceIntf() = default;
    DeviceIntf(const DeviceIntf&) = delete;
    DeviceIntf& operator=(const DeviceIntf&) = delete;
    virtual ~DeviceIntf() = default;

    // A temperature in degrees Fahrenheit as text in the selected unit, at most
    // size - 1 characters.
    virtual void formatTemperature(int32_t fahrenheit, char* buffer, size_t size) const = 0;

    std::string temperatureText(int32_t fahrenheit) const;

  protected:
    // "%dF", or "%dC" when DeviceManager's celsius is set.
    static void formatInSelectedUnit(int32_t fahrenheit, char* buffer, size_t size);
};

// The process-wide behaviour object of the device's model; nullptr for an unknown
// model or no device. Callers never own it.
const DeviceIntf* deviceIntf(const ProbeDevice* device);

}  // namespace kerrova
