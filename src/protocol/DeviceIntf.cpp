#include "protocol/DeviceIntf.h"

#include <cstdio>

#include "devices/DeviceManager.h"
#include "devices/ProbeDevice.h"
#include "protocol/KerrovaNetIntf.h"
#include "protocol/KerrovaOrigIntf.h"

namespace kerrova {

std::string DeviceIntf::temperatureText(int32_t fahrenheit) const {
    char text[kTemperatureText];
    formatTemperature(fahrenheit, text, sizeof text);
    return text;
}

void DeviceIntf::formatInSelectedUnit(int32_t fahrenheit, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    if (DeviceManager::instance().celsius) {
        // Wide arithmetic: the probe's formula, without overflow for any input.
        int64_t celsius = (5 * static_cast<int64_t>(fahrenheit) - 156) / 9;
        std::snprintf(buffer, size, "%dC", static_cast<int>(celsius));
    } else {
        std::snprintf(buffer, size, "%dF", static_cast<int>(fahrenheit));
    }
}

const DeviceIntf* deviceIntf(const ProbeDevice* device) {
    static const KerrovaOrigIntf original;
    static const KerrovaNetIntf net;
    if (device == nullptr) return nullptr;
    switch (device->model) {
        case ProbeModel::Original:
            return &original;
        case ProbeModel::Net:
            return &net;
    }
    return nullptr;
}

}  // namespace kerrova
