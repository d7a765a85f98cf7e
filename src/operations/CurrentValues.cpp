/*
 * Asks a probe for its present values and turns each into display text, holding the device lock
 * throughout. Each field has a flag telling whether its own request was answered, since a failed
 * one still leaves a text. A cancel is looked for before each request and returns what was
 * gathered so far.
 */
#include "operations/CurrentValues.h"

#include <mutex>

#include "devices/ProbeDevice.h"
#include "operations/OperationTexts.h"
#include "operations/ValueTexts.h"

namespace kerrova {

namespace {

constexpr int32_t kNoExternalProbe = 65535;

}  // namespace

std::string externalTemperatureText(int32_t fahrenheit) {
    return fahrenheit == kNoExternalProbe ? optext::NotConnected : std::to_string(fahrenheit);
}

CurrentValues readCurrentValues(ProbeDevice& device, const OperationContext& context) {
    std::lock_guard guard(device.lock);
    CurrentValues v;
    ProbeProtocol& p = device.protocol;
    // One fresh reading per field, as the dialog takes them.
    auto reading = [&](bool& ok) {
        Readings r;
        // Preset to -1 tenth, so a request that leaves them unfilled shows -0.1.
        r.voltage = r.frequency = -1;
        ok = p.GetReadings(r) == 0;
        return r;
    };
    if (context.cancelled()) return v.cancelled = true, v;
    v.volts = tenthsText(reading(v.voltsRead).voltage);
    if (context.cancelled()) return v.cancelled = true, v;
    v.frequency = tenthsText(reading(v.frequencyRead).frequency);
    if (context.cancelled()) return v.cancelled = true, v;
    v.temperature = std::to_string(reading(v.temperatureRead).temperature);
    // No request is made here, so externalRead is set by hand to let allRead() hold.
    if (device.model != ProbeModel::Net) {
        v.external = optext::NotConnected;
        v.externalRead = true;
        return v;
    }
    if (context.cancelled()) return v.cancelled = true, v;
    int32_t external = -1;
    v.externalRead = p.GetExternalTemperature(external) == 0;
    v.external = externalTemperatureText(external);
    return v;
}

}  // namespace kerrova
