/*
 * Runs the probe commands of the command line, turning arguments into calls of the shared
 * operations and their results into an exit status. Each command checks its arguments first, then
 * connects, then reads or writes, and reports last. Commands that write create a
 * WriteSeriesInterruption before connecting and ask it after the exchanges whether a signal ended
 * the run, before they report on the answers. Where values are printed, the output is flushed and
 * checked before success is returned. Code after a usageError call counts on that call not
 * returning.
 */
#include "OperationCommands.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "CliSupport.h"
#include "Interruption.h"
#include "TerminalText.h"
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
    "  configure DEVICE [--set-time] [--password-file FILE | --clear-password]\n"
    "            [KEY=VALUE...]\n"
    "                          read every setting, then write them all back with the\n"
    "                          changes given (keys and forms as settings prints them;\n"
    "                          the e-mail password only from the first line of FILE,\n"
    "                          which must not be empty; --clear-password clears it),\n"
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

// The same for a command that writes: a signal during the connect cancels it.
std::unique_ptr<ProbeDevice> connected(const std::string& argument,
                                       WriteSeriesInterruption& signals) {
    auto device = deviceFromArgument(argument);
    // The flag lives inside the device, so it can be handed over only now, and it must be before
    // connect for a signal to end an exchange of the connecting itself.
    signals.setAbortFlag(&device->protocol.abortRequested);
    // A connect may succeed although a signal came in meanwhile, so ended() is asked in both
    // cases. When both happened the signal is what gets reported, not the failed connect.
    if (device->connect() != 0 || signals.ended()) {
        if (signals.ended())
            signals.reportEnd();
        else
            connectFailed(argument);
        return nullptr;
    }
    return device;
}

// A program that holds the probe's e-mail password keeps it out of core dumps and
// away from other processes of the same user (ptrace, /proc/PID/mem).
void holdingThePassword() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

// Prints all four values even when some reads failed, so the ones that came are not lost; the
// failure shows in the message and the exit status.
int runCurrent(const std::vector<std::string>& raw, bool) {
    auto args = CommandArgs("current", raw).positionals(1, 1, "one argument, DEVICE");
    auto device = connected(args[0]);
    if (!device) return 1;
    CurrentValues v = readCurrentValues(*device, cliContext());
    std::printf("%s %s\n%s %s\n%s %s\n%s %s\n", optext::VoltsLabel, v.volts.c_str(),
                optext::FrequencyLabel, v.frequency.c_str(), optext::TemperatureLabel,
                v.temperature.c_str(), optext::ExternalTemperatureLabel, v.external.c_str());
    // printf may only fill a buffer; the flush is what shows a closed or full output, and that
    // error takes precedence over an incomplete read.
    if (!flushedOut()) return outputFailed();
    return v.allRead() ? 0 : failure("the probe did not answer every read");
}

// The values are read before the reset, so the output holds what the reset is about to erase.
// Without --reset no signal handlers are installed and the read uses the plain context.
int runMaxMin(const std::vector<std::string>& raw, bool) {
    CommandArgs parsed("maxmin", raw);
    const bool reset = parsed.flag("--reset");
    auto args = parsed.positionals(1, 1, "one argument, DEVICE");
    // Only the reset writes; a plain read ends on a signal as any program does.
    std::optional<WriteSeriesInterruption> signals;
    if (reset) signals.emplace();
    auto device = signals ? connected(args[0], *signals) : connected(args[0]);
    if (!device) return 1;
    const OperationContext context = signals ? signals->context(cliContext()) : cliContext();
    MaxMinValues v = readMaxMin(*device, context);
    if (signals && signals->cancelled()) return signals->reportEnd();
    for (size_t i = 0; i < MaxMinValues::kCount; ++i) {
        if (v.texts[i].empty())
            std::printf("%s\n", kMaxMinLabels[i]);
        else
            std::printf("%s %s\n", kMaxMinLabels[i], v.texts[i].c_str());
    }
    // The && keeps resetMaxMin from being called without --reset. Its outcome is kept for later,
    // so that an output error or a signal is reported ahead of it.
    const bool resetFailed = reset && resetMaxMin(*device, context) != 0;
    if (!flushedOut()) return outputFailed();
    if (signals && signals->ended()) return signals->reportEnd();
    if (!v.allRead()) return failure("the probe did not answer every read");
    if (resetFailed) return failure("the probe did not answer ResetMaxMin");
    return 0;
}

int runClear(const std::vector<std::string>& raw, bool) {
    CommandArgs parsed("clear", raw);
    const bool hold = parsed.flag("--hold");
    const bool now = parsed.flag("--now");
    // Equal flags mean both or neither was given, so there is no default between the two.
    if (hold == now) usageError("clear takes one of --hold and --now");
    auto args = parsed.positionals(1, 1, "one argument, DEVICE");
    WriteSeriesInterruption signals;
    auto device = connected(args[0], signals);
    if (!device) return 1;
    ClearLogResult r = clearLog(*device, hold ? ClearMode::HoldUntilPowerOn : ClearMode::RestartNow,
                                signals.context(cliContext()));
    // Asked before r.failed, because commands cut short by a signal could otherwise be reported as
    // a probe that did not answer.
    if (signals.ended()) return signals.reportEnd();
    if (!r.failed.empty())
        return failure("the probe did not answer the command(s) " + opcodeList(r.failed) +
                       "; the log may not be cleared");
    std::printf("%s\n", r.notice);
    return flushedOut() ? 0 : outputFailed();
}

// Lists the settings in the order of the Setting enumeration, read without signal handling as
// nothing is written. A failed read leaves its line in place with a mark, and its key is named
// again in the closing error.
int runSettings(const std::vector<std::string>& raw, bool celsius) {
    auto args = CommandArgs("settings", raw).positionals(1, 1, "one argument, DEVICE");
    // Must come before readSettings brings the password into memory.
    holdingThePassword();
    auto device = connected(args[0]);
    if (!device) return 1;
    const ConfigureSettings s = readSettings(*device, cliContext());
    const bool inCelsius = usesCelsius(celsius);
    for (size_t i = 0; i < kSettingCount; ++i) {
        const Setting setting = static_cast<Setting>(i);
        if (!s.applies(setting)) continue;
        const char* key = settingInfo(setting).key;
        std::string value;
        // The order of the cases matters: an unread password shows as ?, not as empty, and a read
        // one is reduced to "set" or nothing before settingText could put it into the output.
        if (!s.read[i])
            value = setting == Setting::InputNormallyClosed ? "unknown" : "?";
        else if (setting == Setting::EmailPassword)
            value = s.text(setting).empty() ? "" : "set";
        else
            value = shownText(settingText(s, setting, inCelsius));
        std::printf("%s=%s\n", key, value.c_str());
    }
    if (!flushedOut()) return outputFailed();
    const auto unread = s.unread();
    return unread.empty() ? 0 : failure("not read: " + keyList(unread));
}

namespace {

// The first line of the file, without its line end. A usage error unless the path
// names a readable regular file whose first line holds something: an empty file,
// /dev/null or a folder must never clear the probe's password unasked.
std::string passwordFromFile(const std::string& path) {
    // Without waiting: a FIFO would hold the command until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) usageError("configure: cannot read " + path);
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the path changes in between.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        usageError("configure: --password-file takes a regular file: " + path);
    }
    std::string line;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            usageError("configure: cannot read " + path);
        }
        if (n == 0) break;
        line.append(buffer, static_cast<size_t>(n));
        // The search covers all that was read so far, so a first line of 300 characters is put
        // together from two reads. What follows the line end is dropped; a short file without one
        // counts as a single line.
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            break;
        }
        // Far past the longest password the probe holds: the rest is never needed.
        if (line.size() > 4096) break;
    }
    ::close(fd);
    // A file with CRLF line ends leaves its CR here, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty())
        usageError("configure: the first line of " + path +
                   " is empty (--clear-password clears the password)");
    return line;
}

// A value as typed: its escapes undone and its characters made the probe's Latin-1.
std::string probeText(const std::string& key, const std::string& typed) {
    // Conversion comes first because an escape may stand for a lone byte: \xe9 typed as four ASCII
    // characters passes the conversion and then becomes 0xe9, which as a raw byte would be broken
    // UTF-8.
    const auto latin1 = latin1FromLocale(typed);
    if (!latin1) usageError("configure: " + key + ": a character the probe cannot hold: " + typed);
    return unescapeControls(*latin1);
}

}  // namespace

// Goes through three stages: the changes are checked on a scratch sheet without a probe, then
// applied to a sheet read from the probe, then that sheet is handed to writeSettings. Without any
// KEY=VALUE the settings are still written back as read.
int runConfigure(const std::vector<std::string>& raw, bool celsius) {
    CommandArgs parsed("configure", raw);
    const bool setTime = parsed.flag("--set-time");
    const bool clearPassword = parsed.flag("--clear-password");
    const auto passwordFile = parsed.value("--password-file");
    auto args = parsed.positionals(1, SIZE_MAX, "DEVICE [KEY=VALUE...]");
    if (clearPassword && passwordFile)
        usageError("configure: --password-file and --clear-password exclude each other");
    holdingThePassword();
    const bool inCelsius = usesCelsius(celsius);

    // Every change is checked before anything is sent, on a sheet of the NET model
    // (which has every setting).
    std::map<Setting, std::string> changes;
    ConfigureSettings scratch;
    std::string error;
    for (size_t i = 1; i < args.size(); ++i) {
        // Only the first = separates, so a value may contain more of them: key=a=b gives the value
        // a=b.
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos) usageError("configure: not KEY=VALUE: " + args[i]);
        const std::string key = args[i].substr(0, eq);
        const auto setting = settingByKey(key);
        if (!setting) usageError("configure: unknown key " + key);
        if (*setting == Setting::EmailPassword)
            usageError("configure: the password is taken only from --password-file FILE");
        const std::string value = probeText(key, args[i].substr(eq + 1));
        // Trying the change on scratch both checks the text and gives the message for a bad one;
        // scratch itself is never sent.
        if (!changeSetting(scratch, *setting, value, inCelsius, error))
            usageError("configure: " + error);
        // A key given twice keeps its last value, though each of them had to pass the check.
        changes[*setting] = value;
    }
    if (passwordFile || clearPassword) {
        // The empty text gets here only through --clear-password, since passwordFromFile refuses
        // an empty first line.
        const std::string password = passwordFile ? passwordFromFile(*passwordFile) : "";
        if (!changeSetting(scratch, Setting::EmailPassword, password, inCelsius, error))
            usageError("configure: " + error);
        changes[Setting::EmailPassword] = password;
    }

    WriteSeriesInterruption signals;
    auto device = connected(args[0], signals);
    if (!device) return 1;
    // The model is looked at only after the connect, so this check cannot join the ones above. It
    // runs before the first write, so one such key stops the whole command.
    for (const auto& [setting, value] : changes)
        if (device->model != ProbeModel::Net && settingInfo(setting).netOnly)
            return failure(std::string("the original model has no setting ") +
                           settingInfo(setting).key + "; nothing was written");
    const OperationContext context = signals.context(cliContext());
    ConfigureSettings s = readSettings(*device, context);
    if (signals.ended()) return signals.reportEnd();
    for (const auto& [setting, value] : changes) {
        // As on the sheet: a value given as the text it is shown as was not changed,
        // so it is not made again from that text (99F shown as 37.2C would lose a
        // degree).
        const size_t i = static_cast<size_t>(setting);
        // A setting whose read failed has no text to compare with, so its change is made
        // regardless. A password is applied without the comparison as well.
        if (s.read[i] && setting != Setting::EmailPassword &&
            settingText(s, setting, inCelsius) == value)
            continue;
        changeSetting(s, setting, value, inCelsius, error);
    }
    s.setTime = setTime;
    const WriteReport report = writeSettings(*device, s, context);
    if (signals.ended()) return signals.reportEnd();
    // Both problems may occur in one run; each prints its own message, and either one replaces the
    // status of 0.
    int status = 0;
    if (!report.leftAlone.empty())
        status = failure("left alone, their read failed: " + keyList(report.leftAlone));
    if (!report.failed.empty())
        status = failure("the probe did not answer the command(s) " + opcodeList(report.failed));
    return status;
}

// Reads the probe first, fills the targets from those readings, lets the options override them and
// then calibrates. The form of the numbers is checked before the connect, so a mistyped one costs
// no exchange with the probe.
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
    // Placed after the option checks and before any connection, so a bad option is reported first
    // and the probe is not touched without --yes.
    if (!yes) {
        // The dialog's warning; --yes is the OK button.
        std::fprintf(stderr, "%s\n%s\n", optext::CalibrateWarning, optext::CalibrateCancelHint);
        std::exit(2);
    }

    WriteSeriesInterruption signals;
    auto device = connected(args[0], signals);
    if (!device) return 1;
    const OperationContext context = signals.context(cliContext());
    const CalibrationStart start = readCalibrationStart(*device, context);
    if (signals.ended()) return signals.reportEnd();
    // A target taken from a reading that did not come would calibrate against -1.
    if (start.failedVoltageReadings > 0 && !volts)
        return failure("the probe did not answer every voltage reading; nothing was changed");
    // Each reading is required only where its target was not given: with --internal 70 a failed
    // temperature reading does not stop the command.
    if (!start.temperatureRead && !internal)
        return failure("the probe did not answer the temperature reading; nothing was changed");
    if (!start.externalRead && !external)
        return failure(
            "the probe did not answer the external temperature reading; nothing was changed");
    // The options then replace single targets: with only --volts given, both temperature targets
    // stay as they were derived from start.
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
    if (signals.ended()) return signals.reportEnd();
    if (!report.invalidTarget.empty()) usageError("calibrate: " + report.invalidTarget);
    std::printf("%s %s\n%s %s\n%s %s\n", optext::PresentVoltageLabel, report.presentVoltage.c_str(),
                optext::PresentTemperatureLabel, report.presentTemperature.c_str(),
                optext::PresentExternalLabel, report.presentExternal.c_str());
    if (!flushedOut()) return outputFailed();
    int status = 0;
    // A correction left out counts as an error too. Each gets its own message, and the unanswered
    // commands are still reported after them.
    for (CalibrationSkip skip : report.leftOut) status = failure(calibrationSkipText(skip));
    if (!report.failed.empty())
        status = failure("the probe did not answer the command(s) " + opcodeList(report.failed));
    return status;
}

}  // namespace kerrova::cli
