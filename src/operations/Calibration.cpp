/*
 * Calibrates a probe's voltage and temperature readings to target values typed by the user.
 * readCalibrationStart averages readings for the dialog, calibrationDefaults turns them into
 * starting texts, and calibrate checks the edited texts and hands them to a CalibrationRun. That
 * run reads the probe's calibrations, writes limits and a first calibration for the voltage range,
 * measures, scales the voltage multiplier and commits; the stages share members, so their order
 * matters. The device lock is held during the traffic, and failed or left-out commands are
 * collected in the report while the series goes on.
 */
#include "operations/Calibration.h"

#include <cstdint>
#include <mutex>

#include "base/TraceLog.h"
#include "devices/ProbeDevice.h"
#include "operations/CurrentValues.h"
#include "operations/OperationTexts.h"
#include "operations/ValueTexts.h"
#include "operations/WriteSeries.h"
#include "protocol/Opcodes.h"

namespace kerrova {

namespace {

constexpr int kReadingCount = 8;
constexpr int kReadingWaitMs = 500;
constexpr int kAfterClearMs = 3000;
constexpr int kBeforeFinishMs = 1000;

// The two voltage ranges: where a target falls, and the alarm ranges each sets.
constexpr int32_t kOriginalRangeTop = 1500;  // tenths of a volt
// Compared with >, so 180.0 V itself still takes the low range; 1600 is high for the original
// model and low for the NET one.
constexpr int32_t kNetRangeTop = 1800;
// The last two fields serve the original model only; the NET model keeps the multiplier it reports
// and takes its adder from the dialog.
struct Range {
    int32_t voltageHigh, voltageLow;      // volts
    int32_t frequencyHigh, frequencyLow;  // tenths of a hertz
    uint32_t originalMultiplier;
    int32_t originalAdder;
};
constexpr Range kLowRange{128, 105, 612, 588, 34, 55};
constexpr Range kHighRange{230, 210, 512, 488, 72, 200};

// One voltage reading in tenths; -1 when it failed.
int32_t voltageReading(ProbeProtocol& p, bool* ok = nullptr) {
    Readings r;
    r.voltage = -1;
    const bool answered = p.GetReadings(r) == 0;
    if (ok != nullptr) *ok = answered;
    return answered ? r.voltage : -1;
}

// Signed 32-bit arithmetic, multiply first, as the probe's own tool computes it.
int32_t scaledMultiplier(int32_t desired, int32_t multiplier, int32_t average) {
    // Multiplied in 64 bits and then cut to the low 32, so a large product wraps instead of
    // overflowing. The division drops the fraction: target 1200, multiplier 34 and average 1100
    // give 40800 / 1100 = 37. The average must not be 0; the caller tests that.
    const auto product = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(desired) * static_cast<int64_t>(multiplier)));
    return product / average;
}

// One calibration of one probe, good for a single run(). It keeps references to the inputs and the
// context, so both must outlive it, and the caller must hold the device lock. A calibration value
// read or chosen in one stage is what the later stages send.
class CalibrationRun {
  public:
    CalibrationRun(ProbeDevice& device, const CalibrationInputs& in,
                   const OperationContext& context)
        : p_(device.protocol),
          net_(device.model == ProbeModel::Net),
          in_(in),
          context_(context),
          series_(context) {}

    CalibrationReport run() {
        report_.presentExternal = in_.presentExternal;
        // This clear is already a write, so with clearLog set a plain cancel no longer stops what
        // follows; without it, the series can still be cancelled up to the first limits write.
        if (in_.clearLog) {
            write(opcode::ClearLog, [&] { return p_.ClearLog(); });
            wait(kAfterClearMs);
        }
        readCalibrations();
        applyRange();
        measureAndScale();
        finish();
        return std::move(report_);
    }

  private:
    // Once cancelled is set it stays set, so the later stages skip their traffic as well.
    bool stopped() {
        if (series_.stopped()) {
            report_.cancelled = true;
            report_.forced = series_.cutWhileWriting();
        }
        return report_.cancelled;
    }
    // Called with the command's result in hand: 0 means answered, anything else puts the opcode in
    // the report. The series goes on, and a command that fails twice is listed twice.
    void send(uint8_t opcode, int result) {
        if (result != 0) report_.failed.push_back(opcode);
    }
    // A write: from the first one on, only a forced end stops the series.
    template <typename Command>
    void write(uint8_t opcode, Command command) {
        if (stopped()) return;
        series_.beginWrite();
        send(opcode, command());
    }
    void wait(int ms) {
        if (!stopped()) series_.wait(ms);
    }
    void skip(CalibrationSkip what) {
        for (CalibrationSkip s : report_.leftOut)
            if (s == what) return;
        report_.leftOut.push_back(what);
    }

    // A failed read does not end the run; its flag lets applyRange decide whether the matching
    // write can still be made.
    void readCalibrations() {
        if (stopped()) return;
        voltRead_ = p_.GetVoltageCalibration(voltMultiplier_, voltAdder_) == 0;
        send(opcode::GetVoltageCalibration, voltRead_ ? 0 : 1);
        temperatureRead_ =
            p_.GetTemperatureCalibration(temperatureMultiplier_, temperatureAdder_) == 0;
        send(opcode::GetTemperatureCalibration, temperatureRead_ ? 0 : 1);
        if (net_) {
            externalRead_ =
                p_.GetExternalTemperatureCalibration(externalMultiplier_, externalAdder_) == 0;
            send(opcode::GetExternalTemperatureCalibration, externalRead_ ? 0 : 1);
        }
        TraceLog("%s", optext::StartVoltCalTrace);
        TraceLog("voltAdder=%d\r\n", static_cast<int>(voltAdder_));
    }

    // The voltage range the target selects, its alarm ranges and first calibration.
    void applyRange() {
        // The adder read from the probe gives way to the dialog's text. On the original model the
        // fixed pair of the range then replaces both values, so neither that text nor the
        // calibration read earlier counts there.
        voltAdder_ = leadingInteger(in_.voltageAdder);
        desiredVolt_ = tenthsFromText(in_.targetVoltage);
        // A target of 120.0 is 1200 tenths and takes the low range: limits of 128 and 105 V, 61.2
        // and 58.8 Hz. The flag also goes with each voltage calibration write.
        highRange_ = desiredVolt_ > (net_ ? kNetRangeTop : kOriginalRangeTop);
        const Range& range = highRange_ ? kHighRange : kLowRange;
        if (!net_) {
            voltMultiplier_ = range.originalMultiplier;
            voltAdder_ = range.originalAdder;
        }
        // The NET model keeps the multiplier it has: without it nothing sound is sent.
        const bool calibrationKnown = !net_ || voltRead_;
        if (!calibrationKnown) skip(CalibrationSkip::VoltageCalibration);
        if (stopped()) return;
        write(opcode::SetVoltageLimits,
              [&] { return p_.SetVoltageLimits(range.voltageHigh, range.voltageLow, true); });
        write(opcode::SetFrequencyLimits,
              [&] { return p_.SetFrequencyLimits(range.frequencyHigh, range.frequencyLow, true); });
        if (calibrationKnown)
            write(opcode::SetVoltageCalibration, [&] {
                return p_.SetVoltageCalibration(voltMultiplier_, voltAdder_, highRange_);
            });
        if (stopped()) return;
        TraceLog("%s", optext::GetVoltsTrace);
        // Only traced; no later value is computed from this reading.
        const int32_t received = voltageReading(p_);
        TraceLog("%s", optext::SetVoltCalTrace);
        TraceLog("desiredVolt=%d rcvdVolt=%d voltAdder=%d\r\n", static_cast<int>(desiredVolt_),
                 static_cast<int>(received), static_cast<int>(voltAdder_));
        if (calibrationKnown)
            write(opcode::SetVoltageCalibration, [&] {
                return p_.SetVoltageCalibration(voltMultiplier_, voltAdder_, highRange_);
            });
        if (stopped()) return;
        // The temperature adders move by the difference between target and reading.
        if (temperatureRead_) {
            // With an adder of 5, a target of 72 and a present reading of 70, the adder written is
            // 7; the multiplier goes back as it was read.
            const int32_t adder = temperatureAdder_ + leadingInteger(in_.targetTemperature) -
                                  leadingInteger(in_.presentTemperature);
            write(opcode::SetTemperatureCalibration,
                  [&] { return p_.SetTemperatureCalibration(temperatureMultiplier_, adder); });
        } else {
            skip(CalibrationSkip::TemperatureCalibration);
        }
        if (!net_) return;
        if (externalRead_) {
            // When both texts are N/C they convert to the same number, so the difference is 0 and
            // the adder is written back unchanged.
            const int32_t adder = externalAdder_ + leadingInteger(in_.targetExternal) -
                                  leadingInteger(in_.presentExternal);
            write(opcode::SetExternalTemperatureCalibration,
                  [&] { return p_.SetExternalTemperatureCalibration(externalMultiplier_, adder); });
        } else {
            skip(CalibrationSkip::ExternalCalibration);
        }
    }

    // Reads the calibration back, measures eight times and scales the multiplier.
    void measureAndScale() {
        if (stopped()) return;
        // Puts what the probe reports now into the members, so the scaling starts from the
        // multiplier in force during the readings and not from the one this run meant to send.
        const bool readBack = p_.GetVoltageCalibration(voltMultiplier_, voltAdder_) == 0;
        send(opcode::GetVoltageCalibration, readBack ? 0 : 1);
        // Both ways out below clear busy again; a new return in between must do so too.
        context_.setBusy(true);
        int32_t sum = 0;
        bool allAnswered = true;
        for (int i = 0; i < kReadingCount && !stopped(); ++i) {
            wait(kReadingWaitMs);
            if (stopped()) break;
            TraceLog("%s", optext::GetVoltsTrace);
            bool ok = false;
            const int32_t received = voltageReading(p_, &ok);
            // One missed reading is enough to give up the new multiplier, since its -1 goes into
            // the sum.
            allAnswered = allAnswered && ok;
            TraceLog("desiredVolt=%d rcvdVolt=%d  voltMultiplier=%d voltAdder=%d\r\n",
                     static_cast<int>(desiredVolt_), static_cast<int>(received),
                     static_cast<int>(voltMultiplier_), static_cast<int>(voltAdder_));
            sum += received;
        }
        if (stopped()) {
            context_.setBusy(false);
            return;
        }
        const int32_t average = sum / kReadingCount;
        // No division by zero, no multiplier from readings that did not come or from
        // calibration values that were not read back, and never a multiplier of 0 or
        // less (a target far below the reading would give one).
        const int32_t multiplier =
            readBack && allAnswered && average > 0
                ? scaledMultiplier(desiredVolt_, static_cast<int32_t>(voltMultiplier_), average)
                : 0;
        if (multiplier > 0) {
            voltMultiplier_ = static_cast<uint32_t>(multiplier);
            report_.newVoltMultiplier = multiplier;
            report_.multiplierWritten = true;
            write(opcode::SetVoltageCalibration, [&] {
                return p_.SetVoltageCalibration(voltMultiplier_, voltAdder_, highRange_);
            });
        } else {
            skip(CalibrationSkip::VoltageMultiplier);
        }
        wait(kReadingWaitMs);
        if (!stopped()) {
            // A reading for the trace only; the voltage in the report is read in finish.
            const int32_t received = voltageReading(p_);
            TraceLog("%s", optext::DoneTrace);
            TraceLog("desiredVolt=%d rcvdVolt=%d voltMultiplier=%d voltAdder=%d\r\n",
                     static_cast<int>(desiredVolt_), static_cast<int>(received),
                     static_cast<int>(voltMultiplier_), static_cast<int>(voltAdder_));
        }
        context_.setBusy(false);
    }

    // The commit follows the calibration, serial number and clock writes, and the report's
    // readings come after the last write. With clearLog set the log is cleared a second time,
    // after the wait and before the commit.
    void finish() {
        if (stopped()) return;
        if (in_.setSerialNumber) {
            if (isIntegerText(in_.serialNumber))
                write(opcode::SetSerialNumber, [&] {
                    return p_.SetSerialNumber(
                        static_cast<uint32_t>(leadingInteger(in_.serialNumber)));
                });
            else
                skip(CalibrationSkip::SerialNumber);
        }
        if (in_.setTime) write(opcode::SetTime, [&] { return p_.SetTime(); });
        wait(kBeforeFinishMs);
        if (stopped()) return;
        if (in_.clearLog) write(opcode::ClearLog, [&] { return p_.ClearLog(); });
        write(opcode::CommitSettings, [&] { return p_.CommitSettings(); });
        write(opcode::ResetMaxMin, [&] { return p_.ResetMaxMin(); });
        if (stopped()) return;
        bool ok = false;
        // Voltage and temperature come from two separate GetReadings calls, so they belong to
        // slightly different moments, and the opcode can stand in failed twice.
        const int32_t volts = voltageReading(p_, &ok);
        if (!ok) report_.failed.push_back(opcode::GetReadings);
        report_.presentVoltage = tenthsText(volts);
        Readings r;
        if (p_.GetReadings(r) != 0) report_.failed.push_back(opcode::GetReadings);
        report_.presentTemperature = std::to_string(r.temperature);
    }

    ProbeProtocol& p_;
    const bool net_;
    const CalibrationInputs& in_;
    const OperationContext& context_;
    WriteSeries series_;
    CalibrationReport report_;

    uint32_t voltMultiplier_ = 0, temperatureMultiplier_ = 0, externalMultiplier_ = 0;
    int32_t voltAdder_ = 0, temperatureAdder_ = 0, externalAdder_ = 0;
    bool voltRead_ = false, temperatureRead_ = false, externalRead_ = false;
    int32_t desiredVolt_ = 0;
    bool highRange_ = false;
};

}  // namespace

const char* calibrationSkipText(CalibrationSkip skip) {
    switch (skip) {
        case CalibrationSkip::VoltageCalibration:
            return "voltage calibration not written: it could not be read";
        case CalibrationSkip::VoltageMultiplier:
            return "new voltage multiplier not written: the readings or the calibration read "
                   "back failed, the readings averaged 0, or the target gave a multiplier of 0";
        case CalibrationSkip::TemperatureCalibration:
            return "temperature calibration not written: it could not be read";
        case CalibrationSkip::ExternalCalibration:
            return "external temperature calibration not written: it could not be read";
        case CalibrationSkip::SerialNumber:
            return "serial number not written: not a number";
    }
    return "";
}

// A cancel returns what was read so far with cancelled set; fields not reached keep the values the
// struct starts with.
CalibrationStart readCalibrationStart(ProbeDevice& device, const OperationContext& context) {
    std::lock_guard guard(device.lock);
    ProbeProtocol& p = device.protocol;
    CalibrationStart s;
    auto stopped = [&] { return s.cancelled = s.cancelled || context.cancelled(); };
    if (stopped()) return s;
    s.serialRead = p.GetSerialNumber(s.serialNumber) == 0;
    context.setBusy(true);
    int32_t sum = 0;
    for (int i = 0; i < kReadingCount && !stopped(); ++i) {
        bool ok = false;
        // A failed reading still counts among the eight: seven of 1200 and one failed sum to 8399
        // and average 1049, and failedVoltageReadings lets the caller see it.
        sum += voltageReading(p, &ok);
        if (!ok) ++s.failedVoltageReadings;
        context.wait(kReadingWaitMs);
    }
    context.setBusy(false);
    if (stopped()) return s;
    s.averageVoltage = sum / kReadingCount;
    s.presentVoltage = tenthsText(s.averageVoltage);
    Readings r;
    s.temperatureRead = p.GetReadings(r) == 0;
    s.presentTemperature = std::to_string(r.temperature);
    if (device.model == ProbeModel::Net) {
        if (stopped()) return s;
        int32_t external = -1;
        s.externalRead = p.GetExternalTemperature(external) == 0;
        s.presentExternal = externalTemperatureText(external);
    } else {
        // The original model is not asked; true keeps the missing value from looking like a failed
        // read.
        s.externalRead = true;
        s.presentExternal = optext::NotConnected;
    }
    return s;
}

// Targets start equal to the present texts, so temperature targets left unchanged give a
// difference of 0 and keep the temperature adders as they are.
CalibrationInputs calibrationDefaults(const CalibrationStart& start) {
    CalibrationInputs in;
    in.setSerialNumber = start.serialRead && start.serialNumber == 0;
    in.serialNumber = serialNumberText(start.serialNumber);
    in.presentVoltage = in.targetVoltage = start.presentVoltage;
    in.presentTemperature = in.targetTemperature = start.presentTemperature;
    in.presentExternal = in.targetExternal = start.presentExternal;
    return in;
}

std::string voltageTargetError(const std::string& target) {
    // The text is tested before it is converted, so tenthsFromText gets only a decimal number. A
    // target of 0 is refused with the same message as a text that is no number.
    const std::string volts = trimmedBlanks(target);
    if (!isDecimalText(volts) || tenthsFromText(volts) <= 0) return optext::VoltageTargetInvalid;
    return {};
}

std::string calibrationTargetError(const CalibrationInputs& in) {
    if (std::string error = voltageTargetError(in.targetVoltage); !error.empty()) return error;
    if (!isIntegerText(trimmedBlanks(in.targetTemperature)))
        return optext::TemperatureTargetInvalid;
    // A probe without an external sensor shows it not connected, and the target keeps that.
    const std::string external = trimmedBlanks(in.targetExternal);
    // N/C has to stand on both sides: as a target against a real present reading it would have no
    // number to take the difference from.
    if (!isIntegerText(external) &&
        !(external == optext::NotConnected && trimmedBlanks(in.presentExternal) == external))
        return optext::ExternalTargetInvalid;
    return {};
}

CalibrationReport calibrate(ProbeDevice& device, const CalibrationInputs& inputs,
                            const OperationContext& context) {
    // A target that is no number or not above 0 would write a multiplier of 0.
    if (std::string error = calibrationTargetError(inputs); !error.empty()) {
        CalibrationReport refused;
        refused.invalidTarget = std::move(error);
        refused.presentExternal = inputs.presentExternal;
        return refused;
    }
    // The inputs are const, so the blanks that the check allows are trimmed in a copy, which the
    // run then refers to.
    CalibrationInputs in = inputs;
    for (std::string* target : {&in.targetVoltage, &in.targetTemperature, &in.targetExternal})
        *target = trimmedBlanks(*target);
    std::lock_guard guard(device.lock);
    return CalibrationRun(device, in, context).run();
}

}  // namespace kerrova
