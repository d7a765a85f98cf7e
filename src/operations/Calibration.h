#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations/OperationContext.h"

namespace kerrova {

class ProbeDevice;

// What the calibration dialog reads when it is created.
struct CalibrationStart {
    int32_t serialNumber = -1;
    bool serialRead = false;
    // Average of eight voltage readings in tenths (a failed reading adds -1).
    int32_t averageVoltage = 0;
    int failedVoltageReadings = 0;
    bool temperatureRead = false;
    bool externalRead = false;
    // The three present-reading texts: "%3.1f" volts, "%d", "%d" or "N/C".
    std::string presentVoltage, presentTemperature, presentExternal;
    bool cancelled = false;
};

// The dialog's values, as texts and check states like its controls hold them.
struct CalibrationInputs {
    bool clearLog = true;
    bool setSerialNumber = false;
    std::string serialNumber;
    bool setTime = true;
    // The adder text is taken whether or not its box is checked.
    bool setVoltageAdder = false;
    std::string voltageAdder = "52";
    std::string presentVoltage, targetVoltage;
    std::string presentTemperature, targetTemperature;
    std::string presentExternal, targetExternal;
};

// A write the calibration left out, because what it would carry was not known.
enum class CalibrationSkip {
    VoltageCalibration,      // the first voltage calibration read failed (NET model)
    VoltageMultiplier,       // no sound average, the read-back failed, or it would be 0
    TemperatureCalibration,  // the internal temperature calibration read failed
    ExternalCalibration,     // the external temperature calibration read failed
    SerialNumber,            // the serial-number text is not a number
};
const char* calibrationSkipText(CalibrationSkip skip);

struct CalibrationReport {
    std::vector<CalibrationSkip> leftOut;
    // Opcodes of the commands that were not answered.
    std::vector<uint8_t> failed;
    // The multiplier written at the end, when it was.
    bool multiplierWritten = false;
    int32_t newVoltMultiplier = 0;
    // The present-reading texts after the calibration (the external one as it was).
    std::string presentVoltage, presentTemperature, presentExternal;
    // Stopped by a cancel before anything was written; `forced` as well when a forced
    // end cut the series after its writes had begun (the probe may be half-written).
    bool cancelled = false;
    bool forced = false;
    // Set when the targets were refused (calibrationTargetError); nothing was sent.
    std::string invalidTarget;
};

// The creation reads: serial number, eight timed voltage readings (busy around them),
// the temperature, the external temperature for the NET model. Device locked.
CalibrationStart readCalibrationStart(ProbeDevice& device, const OperationContext& context = {});

// The dialog's starting values. Outside factory mode these are what the disabled
// controls keep: the log cleared, the adder "52", and the serial number set (to
// itself) exactly when it reads 0.
CalibrationInputs calibrationDefaults(const CalibrationStart& start);

// Why the targets cannot be calibrated to, or empty when they can: the voltage a
// number greater than 0, the temperatures whole numbers (blanks around each allowed;
// an external target may stay "N/C" when the present external reading is).
std::string calibrationTargetError(const CalibrationInputs& inputs);
// The voltage target's part of it.
std::string voltageTargetError(const std::string& target);

// The OK series with its waits and trace lines (device locked throughout).
CalibrationReport calibrate(ProbeDevice& device, const CalibrationInputs& inputs,
                            const OperationContext& context = {});

}  // namespace kerrova
