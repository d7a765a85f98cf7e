#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "link/ProbeModel.h"

namespace kerrova {

// The numbers behind the four header lines of a log.
struct LogHeader {
    struct Limits {
        bool read = false;  // the probe reported them
        bool enabled = false;
        int32_t high = -1;
        int32_t low = -1;
    };

    std::string location;
    int32_t serialNumber = 0;
    std::string firmwareVersion;
    ProbeModel model = ProbeModel::Net;
    bool celsius = false;  // the unit the lines show
    Limits voltage;        // whole volts
    Limits frequency;      // tenths of a hertz
    Limits temperature;    // degrees Fahrenheit
    // The log had overflowed: its oldest entries are gone.
    bool logBufferFull = false;
};

// One event line of the log, as the probe delivered it.
struct LogEvent {
    uint32_t timeStamp = 0;  // seconds since 2000-01-01 UTC, before any day correction
    uint16_t eventCode = 0;
    uint16_t value = 0;
    uint16_t temperature = 0;  // degrees Fahrenheit
    uint32_t line = 0;         // the document line it is shown on
};

// An event's fields as texts and numbers, the way its log line shows them.
struct LogEventFields {
    std::string utcTime;    // ISO 8601, empty when the time stamp is not valid
    std::string localTime;  // the log line's time text, empty likewise
    unsigned code = 0;
    std::string text;   // the event text, "unknown" for a code the model does not list
    std::string value;  // "133", "57.9"; empty when the event carries none
    std::string unit;   // "Vac", "Hz" or empty
    std::optional<double> valueNumber;
    std::string temperature;      // "74"; empty when the event carries none
    std::string temperatureUnit;  // "F", "C" or empty
    std::optional<int> temperatureNumber;
};

LogEventFields describeEvent(const LogHeader& header, const LogEvent& event);

// Sets the temperature fields of a value in degrees Fahrenheit, in the header's unit
// and by its model's formatter ("74F" gives "74" and "F").
void describeTemperature(const LogHeader& header, int32_t fahrenheit, LogEventFields& fields);

}  // namespace kerrova
