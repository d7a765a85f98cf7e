#include "OperationCommands.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "CliSupport.h"
#include "devices/DeviceListFile.h"
#include "operations/Calibration.h"
#include "operations/ConfigureSettings.h"
#include "operations/CurrentValues.h"
#include "operations/FactoryFolder.h"
#include "operations/LogClearing.h"
#include "operations/MaxMinValues.h"
#include "operations/OperationTexts.h"
#include "operations/ValueTexts.h"

namespace kerrova::cli {

const char* const kCurrentHelp =
    "  current DEVICE          print the present voltage, frequency and temperatures\n";
const char* const kMaxMinHelp =
    "  maxmin [--reset] DEVICE print the recorded maximum and minimum values with their\n"
    "                          times; --reset then clears them\n";
const char* const kClearHelp =
    "  clear --hold DEVICE     clear the log; the probe logs again after its next power-on\n"
    "  clear --now DEVICE      clear the log; the probe logs again at once\n";
const char* const kSettingsHelp =
    "  settings DEVICE         print every setting as key=value (? where a read failed)\n";
const char* const kConfigureHelp =
    "  configure DEVICE [--set-time] [--password-file FILE] [KEY=VALUE...]\n"
    "                          read every setting, then write them all back with the\n"
    "                          changes given (keys and forms as settings prints them;\n"
    "                          the e-mail password only from the first line of FILE),\n"
    "                          commit them and restart the probe\n";
const char* const kCalibrateHelp =
    "  calibrate DEVICE --yes [--volts V] [--internal T] [--external T] [--no-set-time]\n"
    "            [--serial N] [--voltage-adder N] [--keep-log]\n"
    "                          correct the probe's voltage and temperature readings to\n"
    "                          the targets (default: the present readings) and set its\n"
    "                          clock; CLEARS THE PROBE'S LOG (--serial, --voltage-adder\n"
    "                          and --keep-log only on a factory bench)\n";

namespace {

bool usesCelsius(bool celsius) {
    return celsius || fileExists(kCelsiusMarkerFile);
}

OperationContext cliContext() {
    OperationContext context;
#ifdef KERROVA_CLI_TEST_BUILD
    // kerrova-cli-test, the tests' build that is never installed: no settling waits.
    context.sleep = [](int) {};
#endif
    return context;
}

std::string opcodeList(const std::vector<uint8_t>& opcodes) {
    std::string out;
    for (uint8_t op : opcodes) out += (out.empty() ? "" : " ") + std::to_string(op);
    return out;
}

std::string keyList(const std::vector<Setting>& settings) {
    std::string out;
    for (Setting s : settings) out += (out.empty() ? "" : " ") + std::string(settingInfo(s).key);
    return out;
}

// The device named by the one positional argument, connected; nullptr after
// "Connect failed." was said.
std::unique_ptr<ProbeDevice> connected(const std::string& argument) {
    auto device = deviceFromArgument(argument);
    if (device->connect() != 0) {
        connectFailed(argument);
        return nullptr;
    }
    return device;
}

}  // namespace

std::string escapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescapeValue(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '\\' || next == 'r' || next == 'n') {
                out += next == '\\' ? '\\' : next == 'r' ? '\r' : '\n';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

int runCurrent(const std::vector<std::string>& raw, bool) {
    auto args = CommandArgs("current", raw).positionals(1, 1, "one argument, DEVICE");
    auto device = connected(args[0]);
    if (!device) return 1;
    CurrentValues v = readCurrentValues(*device, cliContext());
    std::printf("%s %s\n%s %s\n%s %s\n%s %s\n", optext::VoltsLabel, v.volts.c_str(),
                optext::FrequencyLabel, v.frequency.c_str(), optext::TemperatureLabel,
                v.temperature.c_str(), optext::ExternalTemperatureLabel, v.external.c_str());
    if (!flushedOut()) return outputFailed();
    return v.allRead() ? 0 : failure("the probe did not answer every read");
}

int runMaxMin(const std::vector<std::string>& raw, bool) {
    CommandArgs parsed("maxmin", raw);
    const bool reset = parsed.flag("--reset");
    auto args = parsed.positionals(1, 1, "one argument, DEVICE");
    auto device = connected(args[0]);
    if (!device) return 1;
    const OperationContext context = cliContext();
    MaxMinValues v = readMaxMin(*device, context);
    for (size_t i = 0; i < MaxMinValues::kCount; ++i) {
        if (v.texts[i].empty())
            std::printf("%s\n", kMaxMinLabels[i]);
        else
            std::printf("%s %s\n", kMaxMinLabels[i], v.texts[i].c_str());
    }
    const bool resetFailed = reset && resetMaxMin(*device, context) != 0;
    if (!flushedOut()) return outputFailed();
    if (!v.allRead()) return failure("the probe did not answer every read");
    if (resetFailed) return failure("the probe did not answer ResetMaxMin");
    return 0;
}

int runClear(const std::vector<std::string>& raw, bool) {
    CommandArgs parsed("clear", raw);
    const bool hold = parsed.flag("--hold");
    const bool now = parsed.flag("--now");
    if (hold == now) usageError("clear takes one of --hold and --now");
    auto args = parsed.positionals(1, 1, "one argument, DEVICE");
    auto device = connected(args[0]);
    if (!device) return 1;
    ClearLogResult r =
        clearLog(*device, hold ? ClearMode::HoldUntilPowerOn : ClearMode::RestartNow, cliContext());
    if (!r.failed.empty())
        return failure("the probe did not answer the command(s) " + opcodeList(r.failed) +
                       "; the log may not be cleared");
    std::printf("%s\n", r.notice);
    return flushedOut() ? 0 : outputFailed();
}

int runSettings(const std::vector<std::string>& raw, bool celsius) {
    auto args = CommandArgs("settings", raw).positionals(1, 1, "one argument, DEVICE");
    auto device = connected(args[0]);
    if (!device) return 1;
    const ConfigureSettings s = readSettings(*device, cliContext());
    const bool inCelsius = usesCelsius(celsius);
    for (size_t i = 0; i < kSettingCount; ++i) {
        const Setting setting = static_cast<Setting>(i);
        if (!s.applies(setting)) continue;
        const char* key = settingInfo(setting).key;
        std::string value;
        if (!s.read[i])
            value = setting == Setting::InputNormallyClosed ? "unknown" : "?";
        else if (setting == Setting::EmailPassword)
            value = s.text(setting).empty() ? "" : "set";
        else
            value = escapeValue(settingText(s, setting, inCelsius));
        std::printf("%s=%s\n", key, value.c_str());
    }
    if (!flushedOut()) return outputFailed();
    const auto unread = s.unread();
    return unread.empty() ? 0 : failure("not read: " + keyList(unread));
}

namespace {

// The first line of the file, without its line end; a usage error when unreadable.
std::string passwordFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) usageError("configure: cannot read " + path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int runConfigure(const std::vector<std::string>& raw, bool celsius) {
    CommandArgs parsed("configure", raw);
    const bool setTime = parsed.flag("--set-time");
    const auto passwordFile = parsed.value("--password-file");
    auto args = parsed.positionals(1, SIZE_MAX, "DEVICE [KEY=VALUE...]");
    const bool inCelsius = usesCelsius(celsius);

    // Every change is checked before anything is sent, on a sheet of the NET model
    // (which has every setting).
    std::map<Setting, std::string> changes;
    ConfigureSettings scratch;
    std::string error;
    for (size_t i = 1; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos) usageError("configure: not KEY=VALUE: " + args[i]);
        const std::string key = args[i].substr(0, eq);
        const auto setting = settingByKey(key);
        if (!setting) usageError("configure: unknown key " + key);
        if (*setting == Setting::EmailPassword)
            usageError("configure: the password is taken only from --password-file FILE");
        const std::string value = unescapeValue(args[i].substr(eq + 1));
        if (!changeSetting(scratch, *setting, value, inCelsius, error))
            usageError("configure: " + error);
        changes[*setting] = value;
    }
    if (passwordFile) {
        const std::string password = passwordFromFile(*passwordFile);
        if (!changeSetting(scratch, Setting::EmailPassword, password, inCelsius, error))
            usageError("configure: " + error);
        changes[Setting::EmailPassword] = password;
    }

    auto device = connected(args[0]);
    if (!device) return 1;
    for (const auto& [setting, value] : changes)
        if (device->model != ProbeModel::Net && settingInfo(setting).netOnly)
            return failure(std::string("the original model has no setting ") +
                           settingInfo(setting).key + "; nothing was written");
    const OperationContext context = cliContext();
    ConfigureSettings s = readSettings(*device, context);
    for (const auto& [setting, value] : changes) changeSetting(s, setting, value, inCelsius, error);
    s.setTime = setTime;
    const WriteReport report = writeSettings(*device, s, context);
    int status = 0;
    if (!report.leftAlone.empty())
        status = failure("left alone, their read failed: " + keyList(report.leftAlone));
    if (!report.failed.empty())
        status = failure("the probe did not answer the command(s) " + opcodeList(report.failed));
    return status;
}

int runCalibrate(const std::vector<std::string>& raw, bool) {
    CommandArgs parsed("calibrate", raw);
    const bool yes = parsed.flag("--yes");
    const bool noSetTime = parsed.flag("--no-set-time");
    const bool keepLog = parsed.flag("--keep-log");
    const auto volts = parsed.value("--volts");
    const auto internal = parsed.value("--internal");
    const auto external = parsed.value("--external");
    const auto serial = parsed.value("--serial");
    const auto adder = parsed.value("--voltage-adder");
    auto args = parsed.positionals(1, 1, "one argument, DEVICE");
    if (volts && !voltageTargetError(*volts).empty())
        usageError("calibrate: --volts " + *volts + ": " + voltageTargetError(*volts));
    for (const auto* option : {&internal, &external, &adder})
        if (*option && !isIntegerText(**option))
            usageError("calibrate: not a whole number: " + **option);
    if (serial && (!isIntegerText(*serial) || (*serial)[0] == '-'))
        usageError("calibrate: --serial takes a serial number: " + *serial);
    if ((serial || adder || keepLog) && !factoryModeActive())
        usageError("calibrate: --serial, --voltage-adder and --keep-log need a factory bench");
    if (!yes) {
        // The dialog's warning; --yes is the OK button.
        std::fprintf(stderr, "%s\n%s\n", optext::CalibrateWarning, optext::CalibrateCancelHint);
        std::exit(2);
    }

    auto device = connected(args[0]);
    if (!device) return 1;
    const OperationContext context = cliContext();
    const CalibrationStart start = readCalibrationStart(*device, context);
    // A target taken from a reading that did not come would calibrate against -1.
    if (start.failedVoltageReadings > 0 && !volts)
        return failure("the probe did not answer every voltage reading; nothing was changed");
    if (!start.temperatureRead && !internal)
        return failure("the probe did not answer the temperature reading; nothing was changed");
    if (!start.externalRead && !external)
        return failure(
            "the probe did not answer the external temperature reading; nothing was changed");
    CalibrationInputs in = calibrationDefaults(start);
    if (volts) in.targetVoltage = *volts;
    if (internal) in.targetTemperature = *internal;
    if (external) in.targetExternal = *external;
    in.setTime = !noSetTime;
    if (keepLog) in.clearLog = false;
    if (serial) {
        in.setSerialNumber = true;
        in.serialNumber = *serial;
    }
    if (adder) {
        in.setVoltageAdder = true;
        in.voltageAdder = *adder;
    }
    const CalibrationReport report = calibrate(*device, in, context);
    if (!report.invalidTarget.empty()) usageError("calibrate: " + report.invalidTarget);
    std::printf("%s %s\n%s %s\n%s %s\n", optext::PresentVoltageLabel, report.presentVoltage.c_str(),
                optext::PresentTemperatureLabel, report.presentTemperature.c_str(),
                optext::PresentExternalLabel, report.presentExternal.c_str());
    if (!flushedOut()) return outputFailed();
    int status = 0;
    for (CalibrationSkip skip : report.leftOut) status = failure(calibrationSkipText(skip));
    if (!report.failed.empty())
        status = failure("the probe did not answer the command(s) " + opcodeList(report.failed));
    return status;
}

}  // namespace kerrova::cli
