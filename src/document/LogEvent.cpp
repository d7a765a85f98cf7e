/*
 * Turns a raw log event into display texts and numbers. describeEvent converts the time stamp,
 * looks the code up in the table of the header's model, and lets that entry's tail decide whether
 * the event's value is a voltage, a frequency, a temperature or nothing. Temperatures pass through
 * describeTemperature, which takes the model formatter's text apart into number and unit.
 */
#include "document/LogEvent.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/DeviceIntf.h"
#include "protocol/EventTexts.h"
#include "protocol/LogFormat.h"
#include "protocol/Timestamp.h"

namespace kerrova {

namespace {

std::string isoUtc(std::time_t t) {
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return {};
    char buffer[32];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, n);
}

}  // namespace

// Splits "74F" into its number and its unit letter; a text without a unit ("??")
// stays whole.
void describeTemperature(const LogHeader& header, int32_t fahrenheit, LogEventFields& fields) {
    const DeviceIntf* intf = modelIntf(header.model);
    // Without a formatter for the model the temperature fields stay as the caller passed them.
    if (intf == nullptr) return;
    std::string text = intf->temperatureText(fahrenheit, header.celsius);
    // Only a text with a unit letter yields a number; otherwise temperatureNumber stays empty,
    // which keeps "no reading" apart from 0.
    if (!text.empty() && (text.back() == 'F' || text.back() == 'C')) {
        fields.temperatureUnit = text.substr(text.size() - 1);
        text.pop_back();
        fields.temperatureNumber = std::atoi(text.c_str());
    }
    fields.temperature = text;
}

LogEventFields describeEvent(const LogHeader& header, const LogEvent& event) {
    LogEventFields fields;
    fields.code = event.eventCode;
    std::time_t when = 0;
    // Both conversions must succeed; otherwise both time texts end up empty, including anything
    // the formatter had already put in localTime.
    if (timestampTime(event.timeStamp, header.firmwareVersion, when) == 0 &&
        formatTimestamp(event.timeStamp, header.firmwareVersion, fields.localTime) == 0)
        fields.utcTime = isoUtc(when);
    else
        fields.localTime.clear();

    const DeviceIntf* intf = modelIntf(header.model);
    const EventText* known = header.model == ProbeModel::Net ? findNetEvent(event.eventCode)
                                                             : findOriginalEvent(event.eventCode);
    // An unlisted code still returns its number and times, but no value or temperature, since only
    // the table entry tells what the value means.
    if (known == nullptr || intf == nullptr) {
        fields.text = logtext::kUnknownEvent;
        return fields;
    }
    fields.text = known->text;
    char number[32];
    switch (known->tail) {
        case Tail::Voltage:
            std::snprintf(number, sizeof number, "%d", static_cast<int>(event.value));
            fields.value = number;
            fields.unit = "Vac";
            fields.valueNumber = event.value;
            describeTemperature(header, event.temperature, fields);
            break;
        case Tail::Frequency:
            // The value counts tenths of a hertz: 579 gives the text "57.9" and the number 57.9.
            std::snprintf(number, sizeof number, "%3.1f", event.value / 10.0);
            fields.value = number;
            fields.unit = "Hz";
            fields.valueNumber = event.value / 10.0;
            describeTemperature(header, event.temperature, fields);
            break;
        case Tail::Temperature:
            describeTemperature(header, event.temperature, fields);
            break;
        case Tail::ExternalTemperature:
            // Here the temperature travels in the event's value, not in its temperature field.
            describeTemperature(header, event.value, fields);
            break;
        case Tail::None:
            break;
    }
    return fields;
}

}  // namespace kerrova
