// kerrova-cli: the monitor's core from the command line, for scripts, cron jobs and
// headless machines.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "FirmwareCommands.h"
#include "Interruption.h"
#include "LogFollower.h"
#include "LogFormats.h"
#include "OperationCommands.h"
#include "TerminalText.h"
#include "base/AtomicFile.h"
#include "WatchCommand.h"
#include "base/StandardDescriptors.h"
#include "base/TraceLog.h"
#include "devices/DeviceArgument.h"
#include "devices/DeviceListFile.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"

using namespace kerrova;
using namespace kerrova::cli;

namespace {

// Milliseconds between the starts of two ticks of follow. The command's help text says "2 s" and
// has to change with it.
constexpr int kPollMs = 2000;

// --help prints this, then the help of each command in table order, the device forms and
// kUsageEnd.
const char* const kUsage =
    "Usage: kerrova-cli [--celsius] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n";

const char* const kUsageEnd =
    "\n"
    "Temperatures are in degrees Fahrenheit unless a file named \"Celcius\" is in the\n"
    "current directory or --celsius is given (--celsius leaves that file alone).\n"
    "\n"
    "Exit status: 0 success; 1 the probe did not answer (\"Connect failed.\" on stderr,\n"
    "nothing on stdout), an exchange failed, a setting was left alone or FILE could not\n"
    "be written (a message on stderr); 2 a usage error, and then nothing is sent.\n"
    "  --help                  this text\n"
    "  --version               the program's version\n";

// False when standard output would not take the lines (a full disk, a closed pipe).
bool printLines(const LineStore& lines, size_t from = 0) {
    // A from equal to the number of lines prints nothing but still flushes and checks the stream.
    // Since shownText escapes line breaks inside a line, the newline written here is the only one
    // per entry.
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string shown = shownText(lines[i]);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc('\n', stdout);
    }
    // Both tests are needed: fflush reports what fails now, while ferror remembers an earlier
    // write that failed when the buffer filled up in the middle of the output.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// Writes the text exactly as given, without escaping, so callers must pass text that is already in
// its output form. Returns an exit status, not a bool as printLines does.
int printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : outputFailed();
}

// One probe, selected in a registry of its own, with a document that shows it.
struct Session {
    // Members are initialised in the order they are declared, so manager has to stay above
    // document, which is built from it. The device is then added and made current before any
    // command uses the session.
    Session(const std::string& argument, bool celsius)
        : manager(DeviceManager::instance()), document(manager, ".", false) {
        manager.celsius = celsius || fileExists(kCelsiusMarkerFile);
        device = manager.addDevice(deviceFromArgument(argument));
        manager.current = device;
    }
    DeviceManager& manager;
    CKerrovaDoc document;
    ProbeDevice* device = nullptr;
};

// Demands the exact count. Commands with a --format option call it after takeFormatOption, so that
// the option is not counted, and all call it before they contact a probe.
void expectArguments(const std::string& command, const std::vector<std::string>& args, size_t count,
                     const char* form) {
    if (args.size() != count) usageError(command + " takes " + form);
}

// Needs neither registry nor document, so it connects to the device directly. The unnamed bool is
// there to fit the signature shared by the command table.
int runInfo(const std::vector<std::string>& args, bool) {
    expectArguments("info", args, 1, "one argument, DEVICE");
    auto device = deviceFromArgument(args[0]);
    if (device->connect() != 0) return connectFailed(args[0]);
    std::printf("S/N: %d  Version: %s\n", static_cast<int>(device->serialNumber),
                shownText(device->firmwareVersion).c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : outputFailed();
}

// Connects and reads the whole log; false unless the read ran to the end of the log
// (a probe that stops answering part way must not pass for a short log).
bool readWholeLog(Session& s) {
    if (s.device->connect() != 0) return false;
    s.document.getLogEntries();
    // All three must hold: some lines were read, the end of the log was reached, and the probe was
    // still connected afterwards. Nothing is printed before this is known, so a failed read leaves
    // stdout empty.
    return !s.document.lines.empty() && s.document.reachedEndOfLog &&
           s.device->status == ConnectionStatus::Connected;
}

int runLog(const std::vector<std::string>& arguments, bool celsius) {
    std::vector<std::string> args = arguments;
    OutputFormat format = OutputFormat::Text;
    std::string error;
    if (!takeFormatOption(args, {OutputFormat::Text, OutputFormat::Csv, OutputFormat::Json}, format,
                          error))
        usageError(error);
    expectArguments("log", args, 1, "one argument, DEVICE");
    Session s(args[0], celsius);
    if (!readWholeLog(s)) return connectFailed(args[0]);
    if (format != OutputFormat::Text) return printText(formatLog(format, s.document));
    return printLines(s.document.lines) ? 0 : outputFailed();
}

int runReading(const std::vector<std::string>& args, bool celsius) {
    expectArguments("reading", args, 1, "one argument, DEVICE");
    Session s(args[0], celsius);
    // There is no separate connect step here; the status after the update decides between printing
    // the line and reporting a failure.
    s.document.updateReading(s.device);
    if (s.device->status != ConnectionStatus::Connected) return connectFailed(args[0]);
    std::printf("%s\n", shownText(s.device->statusText).c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : outputFailed();
}

int runSave(const std::vector<std::string>& args, bool celsius) {
    expectArguments("save", args, 2, "two arguments, DEVICE FILE");
    Session s(args[0], celsius);
    if (!readWholeLog(s)) return connectFailed(args[0]);
    s.document.updateReading(s.device);
    // Checked again because the probe may have gone silent after its log was read. The file is
    // written only once both reads have succeeded, so until then an existing FILE keeps its
    // contents.
    if (s.device->status != ConnectionStatus::Connected) return connectFailed(args[0]);
    if (!s.document.saveTo(args[1])) {
        // Copied at once, since building the message below may itself change errno.
        const int error = errno;
        return failure("cannot write " + args[1] + ": " + writeFailureText(args[1], error));
    }
    return 0;
}

int runSummary(const std::vector<std::string>& args, bool celsius) {
    expectArguments("summary", args, 0, "no arguments");
    DeviceManager& manager = DeviceManager::instance();
    // A missing list is only remarked on: the summary is still built and the exit status can still
    // be 0.
    if (!fileExists(kDeviceListFile))
        std::fprintf(stderr, "kerrova-cli: no %s in the current directory: no probes to list\n",
                     kDeviceListFile);
    CKerrovaDoc document(manager, ".");
    // Set after the document is built, so that nothing its construction does to the flag can undo
    // the option, and before buildSummary produces the lines.
    if (celsius) manager.celsius = true;
    document.buildSummary();
    return printLines(document.lines) ? 0 : outputFailed();
}

volatile sig_atomic_t interrupted = 0;
// The followed probe's abort flag: raising it ends a long read at its next exchange.
std::atomic<bool>* abortFlag = nullptr;
// A type that used a lock could deadlock: the handler might interrupt the very code that holds it
// and then wait for it forever.
static_assert(std::atomic<bool>::is_always_lock_free, "raised from a signal handler");

// interrupted is set before the read is aborted, so when a tick returns early runFollow already
// sees why and does not show the partial result.
void onInterrupt(int) {
    interrupted = 1;
    if (abortFlag != nullptr) abortFlag->store(true);
}

// Sleeps up to ms, returning early when interrupted.
void pause(int ms) {
    // The steps bound the delay to about 50 ms when a signal arrives between the test and
    // nanosleep; one that arrives during the sleep cuts it short.
    for (int slept = 0; slept < ms && !interrupted; slept += 50) {
        timespec step{0, 50 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// Each tick updates the document and tells where its new lines begin, and only those are printed.
// A lost connection is reported but does not end the loop, so later ticks can pick the probe up
// again. Returns 0 when interrupted and nonzero when stdout fails.
int runFollow(const std::vector<std::string>& arguments, bool celsius) {
    std::vector<std::string> args = arguments;
    OutputFormat format = OutputFormat::Text;
    std::string error;
    if (!takeFormatOption(args, {OutputFormat::Text, OutputFormat::Jsonl}, format, error))
        usageError(error);
    JsonlFollower jsonl;
    expectArguments("follow", args, 1, "one argument, DEVICE");
    Session s(args[0], celsius);
    // Set before the handlers are installed, so a signal can abort even the first read of the log.
    abortFlag = &s.device->protocol.abortRequested;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // A second interrupt ends the program at once, whatever it is doing.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    LogFollower follower(s.document, *s.device);
    while (!interrupted) {
        auto started = std::chrono::steady_clock::now();
        LogFollower::Tick tick = follower.tick();
        if (interrupted) break;  // a read cut short by the interrupt is not shown
        if (tick.lostConnection) connectFailed(args[0]);
        if (format == OutputFormat::Jsonl) {
            // printText has already called outputFailed, so only the status is passed on here.
            if (printText(jsonl.tick(s.document, tick.firstNewLine, *s.device)) != 0) return 1;
        } else if (!printLines(s.document.lines, tick.firstNewLine)) {
            return outputFailed();
        }
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The time the tick took is deducted: after 300 ms the pause is 1700 ms, and after 2 s or
        // more there is none.
        pause(kPollMs - static_cast<int>(std::min<long long>(took.count(), kPollMs)));
    }
    return 0;
}

// The one place where a command is registered: main looks the name up here and --help prints the
// entries in this order. The help of "images" also covers "update", whose own text is empty so
// that nothing is printed twice.
const Command kCommands[] = {
    {"info", runInfo,
     "  info DEVICE             print the probe's serial number and firmware version\n"},
    {"log", runLog,
     "  log DEVICE              print the probe's whole log: four header lines, then one\n"
     "                          line per event, oldest first\n"
     "    --format F            text (the default), csv (a row per event) or json (the\n"
     "                          header's fields and the events)\n"},
    {"reading", runReading, "  reading DEVICE          print the probe's present reading line\n"},
    {"follow", runFollow,
     "  follow DEVICE           print the whole log, then every 2 s the new events, until\n"
     "                          interrupted; when the probe comes back after being\n"
     "                          unreachable its log is read again and the lines not yet\n"
     "                          printed follow (all of them if the log was cleared)\n"
     "    --format jsonl        a JSON object per line for each event and each reading\n"},
    {"watch", runWatch, kWatchHelp},
    {"summary", runSummary,
     "  summary                 one line per probe of Connect.txt in the current directory:\n"
     "                          its description and its reading or connection state\n"},
    {"save", runSave,
     "  save DEVICE FILE        write the reading line, an empty line and the whole log to\n"
     "                          FILE (CR LF line ends), replacing FILE in one step\n"},
    {"current", runCurrent, kCurrentHelp},
    {"maxmin", runMaxMin, kMaxMinHelp},
    {"clear", runClear, kClearHelp},
    {"settings", runSettings, kSettingsHelp},
    {"configure", runConfigure, kConfigureHelp},
    {"calibrate", runCalibrate, kCalibrateHelp},
    // The firmware commands share one help text.
    {"images", [](const auto& args, bool) { return runFirmwareCommand("images", args); },
     kFirmwareUsage},
    {"update", [](const auto& args, bool) { return runFirmwareCommand("update", args); }, ""},
};

}  // namespace

int main(int argc, char** argv) {
    // These calls come before the arguments are read because even --help and a usage error already
    // print something.
    ensureStandardDescriptors();
    ignoreBrokenPipes();
    useLocaleEncoding();
    tracelog::setFileNames(tracelog::kCliFileName, tracelog::kCliOldFileName);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool celsius = false;
    // Only options in front of the command are read here; later ones belong to the command.
    // "--celsius log X" sets celsius and leaves the command "log" with {X}. --help and --version
    // end the program as soon as they are met, without looking at what follows.
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
        if (args.front() == "--help") {
            std::fputs(kUsage, stdout);
            for (const Command& c : kCommands) std::fputs(c.help, stdout);
            std::fputs("\n", stdout);
            std::fputs(kDeviceForms, stdout);
            std::fputs(kUsageEnd, stdout);
            return 0;
        }
        if (args.front() == "--version") {
            // KERROVA_VERSION must be a string literal, as it is joined to the text at compile
            // time.
            std::puts("kerrova-cli " KERROVA_VERSION);
            return 0;
        }
        if (args.front() != "--celsius") usageError("unknown option: " + args.front());
        celsius = true;
        args.erase(args.begin());
    }
    // Also reached when --celsius was the only argument.
    if (args.empty()) usageError("no command given");
    std::string command = args.front();
    args.erase(args.begin());
    // The command's return value becomes the exit status of the program.
    for (const Command& c : kCommands)
        if (command == c.name) return c.run(args, celsius);
    usageError("unknown command: " + command);
}
