/*
 * Turns temperatures into text through the model's virtual formatter and hands out one shared
 * formatter per model.
 */
#include "protocol/DeviceIntf.h"

#include <cstdio>

#include "protocol/KerrovaNetIntf.h"
#include "protocol/KerrovaOrigIntf.h"

namespace kerrova {

std::string DeviceIntf::temperatureText(int32_t fahrenheit, bool celsius) const {
    char text[kTemperatureText];
    formatTemperature(fahrenheit, celsius, text, sizeof text);
    return text;
}

void DeviceIntf::formatInUnit(int32_t fahrenheit, bool celsius, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    // Integer division truncates toward zero: 212F gives (1060 - 156) / 9 = 100, and 32F gives 4 /
    // 9 = 0.
    if (celsius) {
        // Wide arithmetic: the probe's formula, without overflow for any input.
        int64_t celsius = (5 * static_cast<int64_t>(fahrenheit) - 156) / 9;
        std::snprintf(buffer, size, "%dC", static_cast<int>(celsius));
    } else {
        std::snprintf(buffer, size, "%dF", static_cast<int>(fahrenheit));
    }
}

const DeviceIntf* modelIntf(ProbeModel model) {
    // Built once on the first call, which C++ makes thread-safe, and kept until the program ends,
    // so the returned pointers stay valid.
    static const KerrovaOrigIntf original;
    static const KerrovaNetIntf net;
    switch (model) {
        case ProbeModel::Original:
            return &original;
        case ProbeModel::Net:
            return &net;
    }
    return nullptr;
}

}  // namespace kerrova
