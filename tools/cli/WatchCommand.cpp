#include "WatchCommand.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "CliSupport.h"
#include "ExecRunner.h"
#include "LogFormats.h"
#include "devices/DeviceListFile.h"
#include "devices/DeviceManager.h"
#include "document/AlarmEventJson.h"
#include "document/AlarmWatch.h"

namespace kerrova::cli {

const char* const kWatchHelp =
    "  watch [DEVICE...]       follow every probe of Connect.txt in the current directory\n"
    "                          (or the DEVICEs given), asking each every 2 s for its new\n"
    "                          events and printing each as it comes, \"DEVICE: LOG LINE\",\n"
    "                          until interrupted; \"stopped answering\" and \"answering\n"
    "                          again\" tell the outages (once a probe has missed two\n"
    "                          polls in a row). Each event a probe logs after it was\n"
    "                          first reached is printed once, in log order, within two\n"
    "                          polls while the probe answers, also across outages, lost\n"
    "                          answers, restarts, a clock set back and identical events;\n"
    "                          a cleared log prints LOG HAS BEEN CLEARED and what follows.\n"
    "                          What a probe's log held when first reached is not\n"
    "                          printed, nor that of another probe found at its address\n"
    "                          (whose events carry its own serial number). Should the\n"
    "                          log go back (a restart, a clock set back), the place is\n"
    "                          found again by the last events seen, in at most one read\n"
    "                          of the log.\n"
    "                          The probe keeps one read position for all its clients:\n"
    "                          another program reading its log at the same time can\n"
    "                          take events from this one; watch says so once when it\n"
    "                          can tell.\n"
    "    --format jsonl        a JSON object per event: device, serial, location, time\n"
    "                          (ISO 8601 UTC), code, text, value, unit\n"
    "    --exec PROGRAM [ARG...] --\n"
    "                          run PROGRAM (no shell) once per event, its output on\n"
    "                          stderr, with the event in KERROVA_DEVICE, KERROVA_SERIAL,\n"
    "                          KERROVA_LOCATION, KERROVA_EVENT_CODE, KERROVA_EVENT_TEXT,\n"
    "                          KERROVA_TIME, KERROVA_VALUE and KERROVA_UNIT; at most 4\n"
    "                          run at once, one still running after 30 s is ended, and\n"
    "                          an exit status other than 0 is told on stderr. A mail on\n"
    "                          each alarm, with mail-on-alarm.sh:\n"
    "                            #!/bin/sh\n"
    "                            case \"$KERROVA_EVENT_TEXT\" in\n"
    "                              *ALARM*|\"stopped answering\") ;;\n"
    "                              *) exit 0 ;;\n"
    "                            esac\n"
    "                            printf '%s %s %s\\n' \"$KERROVA_TIME\" \"$KERROVA_VALUE\" \\\n"
    "                              \"$KERROVA_UNIT\" | mail -s \"$KERROVA_LOCATION \\\n"
    "                              ($KERROVA_SERIAL): $KERROVA_EVENT_TEXT\" ops@example.com\n"
    "                          kerrova-cli watch --exec ./mail-on-alarm.sh --\n";

namespace {

constexpr int kPollMs = 2000;

volatile sig_atomic_t interrupted = 0;
// The watched probes' abort flags: raising them ends a long read at its next exchange.
std::vector<std::atomic<bool>*> abortFlags;

void onInterrupt(int) {
    interrupted = 1;
    for (std::atomic<bool>* flag : abortFlags) flag->store(true);
}

void pause(int ms) {
    for (int slept = 0; slept < ms && !interrupted; slept += 50) {
        timespec step{0, 50 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes "--exec PROGRAM [ARG...] [--]" out of args; the program and its arguments.
std::vector<std::string> takeExecOption(std::vector<std::string>& args) {
    auto at = std::find(args.begin(), args.end(), "--exec");
    if (at == args.end()) return {};
    auto end = std::find(at + 1, args.end(), "--");
    std::vector<std::string> command(at + 1, end);
    if (command.empty() || command[0].empty()) usageError("watch: --exec needs a PROGRAM");
    args.erase(at, end == args.end() ? end : end + 1);
    if (std::find(args.begin(), args.end(), "--exec") != args.end())
        usageError("watch: --exec given twice");
    return command;
}

// How a probe of the device list is named on a command line.
std::string argumentOf(const ProbeDevice& device) {
    if (device.transportKind == TransportKind::Usb) return "usb";
    const uint32_t a = device.peerAddress();
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
           std::to_string(device.peerPort());
}

std::vector<std::string> eventVariables(const AlarmEvent& event, const std::string& device,
                                        int64_t now) {
    const bool logged = event.kind == AlarmEvent::Kind::Logged;
    return {"KERROVA_DEVICE=" + device,
            "KERROVA_SERIAL=" + std::to_string(event.serialNumber),
            "KERROVA_LOCATION=" + event.location,
            "KERROVA_EVENT_CODE=" + (logged ? std::to_string(event.fields.code) : std::string()),
            "KERROVA_EVENT_TEXT=" + event.text,
            "KERROVA_TIME=" + alarmEventTime(event, now),
            "KERROVA_VALUE=" + (logged ? event.fields.value : std::string()),
            "KERROVA_UNIT=" + (logged ? event.fields.unit : std::string())};
}

}  // namespace

int runWatch(const std::vector<std::string>& arguments, bool celsius) {
    std::vector<std::string> args = arguments;
    const std::vector<std::string> command = takeExecOption(args);
    OutputFormat format = OutputFormat::Text;
    std::string error;
    if (!takeFormatOption(args, {OutputFormat::Text, OutputFormat::Jsonl}, format, error))
        usageError(error);
    for (const std::string& a : args)
        if (a.rfind("--", 0) == 0) usageError("watch: unknown option " + a);

    DeviceManager& manager = DeviceManager::instance();
    std::map<const ProbeDevice*, std::string> names;
    if (args.empty()) {
        if (!fileExists(kDeviceListFile))
            return failure(std::string("no ") + kDeviceListFile +
                           " in the current directory and no DEVICE given: no probes to watch");
        loadSettings(manager, ".");
        for (const auto& device : manager.devices) names[device.get()] = argumentOf(*device);
    } else {
        manager.celsius = fileExists(kCelsiusMarkerFile);
        for (const std::string& a : args) names[manager.addDevice(deviceFromArgument(a))] = a;
    }
    if (celsius) manager.celsius = true;
    if (manager.devices.empty()) return failure("no probes to watch");

    std::vector<ProbeDevice*> devices;
    for (const auto& device : manager.devices) {
        devices.push_back(device.get());
        abortFlags.push_back(&device->protocol.abortRequested);
    }
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // A second interrupt ends the program at once, whatever it is doing.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::optional<ExecRunner> runner;
    if (!command.empty()) runner.emplace(command);
    AlarmWatch watch(manager.celsius);
    int result = 0;
    while (!interrupted && result == 0) {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<AlarmEvent> events = watch.poll(devices);
        const int64_t now = nowMs();
        for (const AlarmEvent& event : events) {
            const std::string& name = names[event.device];
            std::string line =
                format == OutputFormat::Jsonl
                    ? alarmEventJsonLine(event, name, now)
                    : name + ": " +
                          (event.kind == AlarmEvent::Kind::Logged ? event.line : event.text);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            if (runner) runner->submit(eventVariables(event, name, now));
        }
        if (!flushedOut()) result = outputFailed();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        pause(kPollMs - static_cast<int>(std::min<long long>(took.count(), kPollMs)));
    }
    if (runner) {
        const size_t dropped = runner->finish();
        if (dropped > 0)
            std::fprintf(stderr, "kerrova-cli: %zu events were not passed to %s\n", dropped,
                         command[0].c_str());
    }
    return result;
}

}  // namespace kerrova::cli
