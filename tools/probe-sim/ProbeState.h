#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "FirmwareState.h"

namespace kerrova::sim {

enum class SimModel { Net, Original };

// One event in the simulated probe's log.
struct SimLogEntry {
    uint32_t timeStamp = 0;  // seconds since 2000-01-01 UTC
    uint16_t eventCode = 0;
    uint16_t value = 0;
    uint16_t temperature = 0;  // degrees Fahrenheit
};

// A maximum or minimum with the probe time it was reached.
struct Extreme {
    uint32_t timeStamp = 0;
    int64_t value = 0;
};

// Everything the simulated probe remembers for the run. Numeric settings are
// int64_t so that one table of member pointers reaches all of them (Handlers.cpp,
// the state file).
struct ProbeState {
    SimModel model = SimModel::Net;
    int64_t serialNumber = 12345;
    std::string firmwareVersion = "3.07";

    // Alarm settings: high, low, enabled.
    int64_t voltageHigh = 132, voltageLow = 108, voltageAlarm = 1;
    int64_t frequencyHigh = 610, frequencyLow = 590, frequencyAlarm = 1;  // tenths of a hertz
    int64_t temperatureHigh = 100, temperatureLow = 40, temperatureAlarm = 1;
    int64_t logVoltageNightly = 0;
    int64_t externalHigh = 90, externalLow = 32, externalAlarm = 0;
    int64_t inputPolarity = 0;

    // Calibration.
    int64_t voltMultiplier = 34, voltAdder = 55, highMainsRange = 0;
    int64_t temperatureMultiplier = 1000, temperatureAdder = 0;
    int64_t externalMultiplier = 1000, externalAdder = 0;

    // E-mail alerts.
    std::string location = "Simulated probe";
    std::string emailAddress1, emailAddress2, replyToAddress;
    std::string emailSubject = "Kerrova alarm", emailBody;
    std::string smtpServer, emailUserName, emailPassword;
    int64_t smtpAddress = 0, smtpPort = 25, emailOptions = 3;

    // Network.
    int64_t ipAddress = 0xC0A80132, udpPort = 2300, networkEnabled = 1, dhcpEnabled = 0;
    int64_t netmask = 0xFFFFFF00, gateway = 0xC0A80101, dnsServer = 0xC0A80101;

    // Readings vary a little around these true values, and the calibration above
    // shapes what is reported (Handlers.cpp). External 65535: no sensor attached.
    int64_t readingVoltage = 1204;   // tenths of a volt
    int64_t readingFrequency = 600;  // tenths of a hertz
    int64_t readingTemperature = 75;
    int64_t readingExternal = 72;
    uint32_t jitter = 12345;  // state of the readings' variation
    bool steadyReadings = false;  // readings exactly the values above (for tests)
    // Readings drift in waves of about this many seconds (0: they only jitter).
    int wanderSeconds = 0;
    bool wanderVoltageHigh = false;  // the drifting voltage is in its high alarm

    // Clock: probe seconds minus the computer's, and the zone byte of the last SetTime.
    int64_t clockOffset = 0;
    int64_t zoneHoursWest = 0;

    bool loggingSuspended = false;
    bool extremesValid = false;
    Extreme voltageMax, voltageMin, frequencyMax, frequencyMin, temperatureMax, temperatureMin;

    // The log, and where ReadLogRecord and ReadFlashEntry stand in it. A full log
    // drops its oldest record for each one added (the log given at start stands as
    // given). The probe tells its log's length in 16 bits (StartLogRead), so it holds
    // at most that many records.
    static constexpr size_t kDefaultLogCapacity = 65535;
    size_t logCapacity = kDefaultLogCapacity;
    std::vector<SimLogEntry> log;
    size_t logCursor = 0;
    size_t flashCursor = 0;
    // A new event is appended every so many seconds while running (0: never).
    int eventEverySeconds = 0;
    std::time_t nextEventAt = 0;
    uint32_t eventSeed = 1;
    // Told of every record added while running (the journal), after it is in the log.
    std::function<void(const ProbeState&, const SimLogEntry&)> onRecordAdded;

    // A text or block being written in pieces: which set opcode, what came so far.
    uint8_t pendingOpcode = 0;
    std::string pendingText;

    // The firmware area and the update steps' options.
    FirmwareState firmware;
};

}  // namespace kerrova::sim
