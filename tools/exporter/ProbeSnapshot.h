#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/ProbeModel.h"

namespace kerrova {

// An alarm range as the probe holds it, in the metric's base unit.
struct AlarmRange {
    std::string measure;  // voltage, frequency, temperature, external_temperature
    double high = 0;
    double low = 0;
    bool enabled = false;
};

// What one scrape read from a probe, in base units and degrees Celsius.
struct ProbeSnapshot {
    bool up = false;
    int32_t serialNumber = 0;
    std::string firmwareVersion;
    std::string location;
    ProbeModel model = ProbeModel::Net;
    double volts = 0;
    double hertz = 0;
    std::optional<double> internalCelsius;
    std::optional<double> externalCelsius;  // absent without an external sensor
    std::vector<AlarmRange> alarms;
    bool loggingSuspended = false;
    double durationSeconds = 0;
    // Events logged since counting began, by event text; only when events are counted.
    std::optional<std::map<std::string, uint64_t>> events;

    // The page Prometheus receives for this scrape: everything read when the probe
    // answered, otherwise only kerrova_up 0, the duration and the event counters.
    std::string metricsText() const;
};

// Whole degrees Fahrenheit, as the probe reports them, in degrees Celsius.
double fahrenheitToCelsius(int32_t fahrenheit);

}  // namespace kerrova
