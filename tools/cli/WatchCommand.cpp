/*
 * Polls a set of probes until a signal arrives or stdout fails, and turns each event that
 * AlarmWatch returns into one printed line and, with --exec, one set of environment variables for
 * an ExecRunner. Options are cut out of the argument list first, so that what remains can be read
 * as device names. The signal handler shares two globals with the loop: a flag tested by the loop
 * and its pause, and the probes' abort flags, which end a poll under way. The runner is finished
 * after the loop, whichever way the loop ended.
 */
#include "WatchCommand.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "CliSupport.h"
#include "ExecRunner.h"
#include "LogFormats.h"
#include "TerminalText.h"
#include "devices/DeviceListFile.h"
#include "devices/DeviceManager.h"
#include "document/AlarmEventJson.h"
#include "document/AlarmWatch.h"
#include "document/LogExport.h"

namespace kerrova::cli {

const char* const kWatchHelp =
    "  watch [DEVICE...]       follow every probe of Connect.txt in the current directory\n"
    "                          (or the DEVICEs given), asking each every 2 s for its new\n"
    "                          events and printing each as it comes, \"DEVICE: LOG LINE\",\n"
    "                          until interrupted; \"stopped answering\" and \"answering\n"
    "                          again\" tell the outages (once a probe has missed two\n"
    "                          polls in a row). Each event a probe logs after it was\n"
    "                          first reached is printed once, in log order, within two\n"
    "                          polls while the probe answers, with the serial number of\n"
    "                          the probe that logged it, also across outages, lost and\n"
    "                          late answers, restarts, clock steps, a full log and\n"
    "                          identical events; a cleared log prints LOG HAS BEEN\n"
    "                          CLEARED and what follows. What a probe's log held when\n"
    "                          first reached is not printed, nor that of another probe\n"
    "                          found at its address (its serial number is asked at every\n"
    "                          poll). Should the log go back (a restart, a clock set\n"
    "                          back), the place is found again by the last events seen,\n"
    "                          in one read of the log.\n"
    "                          The probe keeps one read position for all its clients:\n"
    "                          another program reading its log at the same time can\n"
    "                          take events from this one; watch says so when it can\n"
    "                          tell (at most once in 10 minutes).\n"
    "    --format jsonl        a JSON object per event: device, serial, location, time\n"
    "                          (ISO 8601 UTC), code, text, value, unit\n"
    "    --exec PROGRAM [ARG...] --\n"
    "                          run PROGRAM (no shell) once per event, its output on\n"
    "                          stderr, with the event in KERROVA_DEVICE, KERROVA_SERIAL,\n"
    "                          KERROVA_LOCATION, KERROVA_EVENT_CODE, KERROVA_EVENT_TEXT,\n"
    "                          KERROVA_TIME, KERROVA_VALUE and KERROVA_UNIT (texts in the\n"
    "                          locale's encoding) and KERROVA_DROPPED; PROGRAM is looked\n"
    "                          up at the start (missing or not executable: exit 2).\n"
    "                          Each run is a process group of its own: at most 4 run at\n"
    "                          once, a group still running after 30 s is ended (SIGTERM,\n"
    "                          SIGKILL 2 s later), and so is every group when watch\n"
    "                          ends, which waits for them. What a run leaves behind\n"
    "                          (setsid, a double fork) is watch's: reaped as it ends,\n"
    "                          and ended the same way when watch ends, and waited for.\n"
    "                          At most 64 events wait; past\n"
    "                          that the oldest is dropped, said on stderr, and the next\n"
    "                          run has their number in KERROVA_DROPPED. An exit status\n"
    "                          other than 0 is told on stderr. A mail on each alarm,\n"
    "                          with mail-on-alarm.sh:\n"
    "                            #!/bin/sh\n"
    "                            case \"$KERROVA_EVENT_TEXT\" in\n"
    "                              *ALARM*|\"stopped answering\") ;;\n"
    "                              *) exit 0 ;;\n"
    "                            esac\n"
    "                            printf '%s %s %s\\n' \"$KERROVA_TIME\" \"$KERROVA_VALUE\" \\\n"
    "                              \"$KERROVA_UNIT\" | mail -s \"$KERROVA_LOCATION \\\n"
    "                              ($KERROVA_SERIAL): $KERROVA_EVENT_TEXT\" ops@example.com\n"
    "                          kerrova-cli watch --exec ./mail-on-alarm.sh --\n"
    "    --test                with --exec: run PROGRAM once, at once, with a sample\n"
    "                          event (KERROVA_TEST=1, the first device, \"VOLTAGE HIGH\n"
    "                          ALARM\"), print its exit status and exit with it\n";

namespace {

constexpr int kPollMs = 2000;
constexpr const char* kSampleEvent = "VOLTAGE HIGH ALARM";
constexpr unsigned kSampleCode = 17;

volatile sig_atomic_t interrupted = 0;
// The watched probes' abort flags: raising them ends a long read at its next exchange.
std::vector<std::atomic<bool>*> abortFlags;

// The first signal ends the watch and every run; a second ends the program at once,
// whatever it is doing, killing the runs' groups first.
void onInterrupt(int number) {
    // The code it cut may be about to read errno; kill and waitpid here set it.
    const int saved = errno;
    // Both signals are blocked while this handler runs, so SIGINT followed by SIGTERM counts as a
    // first and a second signal, the same as SIGINT twice.
    if (interrupted) {
        ExecRunner::killAllNow();
        ::signal(number, SIG_DFL);
        errno = saved;
        ::raise(number);
        // The raised signal is still blocked here and stays pending; it takes its default action
        // once the handler returns, so the parent process sees a death by that signal.
        return;
    }
    interrupted = 1;
    ExecRunner::endAllSoon();
    // The vector is read without a lock, so it must not change once the handlers are installed;
    // runWatch fills it before its sigaction calls.
    for (std::atomic<bool>* flag : abortFlags) flag->store(true);
    errno = saved;
}

// Sleeps in slices of 50 ms, so a signal that lands between the test and nanosleep delays the end
// by one slice at most. The time is rounded up to whole slices: 120 ms takes three, 150 ms. Zero
// or less returns at once.
void pause(int ms) {
    for (int slept = 0; slept < ms && !interrupted; slept += 50) {
        timespec step{0, 50 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// Wall-clock time, for the times told in events; the length of a poll is measured with
// steady_clock instead, which a clock step does not touch.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes "--exec PROGRAM [ARG...] [--]" out of args; the program and its arguments.
std::vector<std::string> takeExecOption(std::vector<std::string>& args) {
    // For example, "usb --exec ./a.sh x -- --test" returns {"./a.sh", "x"} and leaves {"usb",
    // "--test"} in args.
    auto at = std::find(args.begin(), args.end(), "--exec");
    if (at == args.end()) return {};
    // Without a closing "--" everything to the end belongs to the program, even words that look
    // like options of watch.
    auto end = std::find(at + 1, args.end(), "--");
    // The words are copied out before the erase below, which invalidates both iterators.
    std::vector<std::string> command(at + 1, end);
    if (command.empty() || command[0].empty()) usageError("watch: --exec needs a PROGRAM");
    args.erase(at, end == args.end() ? end : end + 1);
    // Finds only a second --exec outside the range just removed; one before the closing "--" was
    // already taken as an argument of the program.
    if (std::find(args.begin(), args.end(), "--exec") != args.end())
        usageError("watch: --exec given twice");
    return command;
}

// How a probe of the device list is named on a command line.
std::string argumentOf(const ProbeDevice& device) {
    if (device.transportKind == TransportKind::Usb) return "usb";
    // The first octet sits in the highest byte: 0xC0A80132 becomes 192.168.1.50.
    const uint32_t a = device.peerAddress();
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF) + ":" +
           std::to_string(device.peerPort());
}

// The event for a run: the device as the user named it (already in the locale's
// encoding), the probe's Latin-1 texts as they are printed.
std::vector<std::string> eventVariables(const AlarmEvent& event, const std::string& device,
                                        int64_t now) {
    // Code, value and unit are filled for logged events only. For the others, such as an outage,
    // the variables are still set but empty, so a script can test them without first checking that
    // they exist.
    const bool logged = event.kind == AlarmEvent::Kind::Logged;
    return {"KERROVA_DEVICE=" + device,
            "KERROVA_SERIAL=" + std::to_string(event.serialNumber),
            "KERROVA_LOCATION=" + shownText(event.location),
            "KERROVA_EVENT_CODE=" + (logged ? std::to_string(event.fields.code) : std::string()),
            "KERROVA_EVENT_TEXT=" + shownText(event.text),
            "KERROVA_TIME=" + alarmEventTime(event, now),
            "KERROVA_VALUE=" + (logged ? shownText(event.fields.value) : std::string()),
            "KERROVA_UNIT=" + (logged ? shownText(event.fields.unit) : std::string())};
}

// What --test passes: an alarm as the first device could send it.
std::vector<std::string> sampleVariables(const ProbeDevice& device, const std::string& name) {
    AlarmEvent event;
    event.device = &device;
    event.serialNumber = device.serialNumber;
    event.text = kSampleEvent;
    event.fields.code = kSampleCode;
    event.fields.text = kSampleEvent;
    event.fields.utcTime = utcTimeText(nowMs());
    event.fields.value = "135";
    event.fields.unit = "Vac";
    // The sample takes the same path as a real event, so the program under test sees the same
    // variables in the same form, with KERROVA_TEST added.
    std::vector<std::string> variables = eventVariables(event, name, nowMs());
    variables.push_back("KERROVA_TEST=1");
    return variables;
}

// --test: one run now; its exit status is ours.
int runSample(ExecRunner& runner, const std::string& program, const ProbeDevice& device,
              const std::string& name) {
    const int status = runner.runOnce(sampleVariables(device, name));
    // A negative value is no wait status, so the macros below must not see it.
    if (status < 0) return 1;
    int result = 0;
    // WEXITSTATUS means something only for a normal exit, hence the separate branch. A run ended
    // by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status)) {
        // As a shell tells a program ended by a signal.
        result = 128 + WTERMSIG(status);
        std::printf("%s was ended by signal %d\n", shownFileName(program).c_str(),
                    WTERMSIG(status));
    } else {
        result = WEXITSTATUS(status);
        std::printf("%s exited with status %d\n", shownFileName(program).c_str(), result);
    }
    // A failed write to stdout takes precedence over the program's status, so a 0 cannot hide a
    // result line that was never printed.
    return flushedOut() ? result : outputFailed();
}

}  // namespace

int runWatch(const std::vector<std::string>& arguments, bool celsius) {
    std::vector<std::string> args = arguments;
    // Has to come before the other options are looked for: the program's own arguments may include
    // --test, --format or other words beginning with "--", and those are not for watch.
    const std::vector<std::string> command = takeExecOption(args);
    const auto testAt = std::find(args.begin(), args.end(), "--test");
    const bool test = testAt != args.end();
    // One --test is removed; a repeated one stays in args and is refused below as an unknown
    // option.
    if (test) args.erase(testAt);
    if (test && command.empty()) usageError("watch: --test needs --exec PROGRAM [ARG...] --");
    // A program that cannot run is told now, not once per event.
    std::string program, why;
    // The path found goes to the runner, while command[0] keeps the name as typed for messages.
    if (!command.empty() && (program = ExecRunner::lookUp(command[0], why)).empty())
        usageError("watch: " + command[0] + ": " + why);
    OutputFormat format = OutputFormat::Text;
    std::string error;
    if (!takeFormatOption(args, {OutputFormat::Text, OutputFormat::Jsonl}, format, error))
        usageError(error);
    for (const std::string& a : args)
        if (a.rfind("--", 0) == 0) usageError("watch: unknown option " + a);

    DeviceManager& manager = DeviceManager::instance();
    // The name printed for each probe: the user's own spelling for a DEVICE argument, the form
    // built by argumentOf for one from the device list.
    std::map<const ProbeDevice*, std::string> names;
    if (args.empty()) {
        if (!fileExists(kDeviceListFile))
            return failure(std::string("no ") + kDeviceListFile +
                           " in the current directory and no DEVICE given: no probes to watch");
        loadSettings(manager, ".");
        for (const auto& device : manager.devices) names[device.get()] = argumentOf(*device);
    } else {
        // The device list is not loaded when DEVICEs are given, so the unit comes from the marker
        // file alone.
        manager.celsius = fileExists(kCelsiusMarkerFile);
        for (const std::string& a : args) names[manager.addDevice(deviceFromArgument(a))] = a;
    }
    // The option can only switch Celsius on; without it the stored choice stands.
    if (celsius) manager.celsius = true;
    if (manager.devices.empty()) return failure("no probes to watch");

    // Plain pointers into objects the manager owns, as are the abort flags collected beside them,
    // so no device may be removed while the watch runs.
    std::vector<ProbeDevice*> devices;
    for (const auto& device : manager.devices) {
        devices.push_back(device.get());
        abortFlags.push_back(&device->protocol.abortRequested);
    }
    // The zeroed structure leaves SA_RESTART unset, so a blocking system call that supports
    // restarting fails with EINTR instead of resuming after the handler.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // The handler calls ExecRunner's static functions whether or not a runner was made, so they
    // have to work without one.
    std::optional<ExecRunner> runner;
    if (!command.empty()) runner.emplace(command, program);
    // Dereferencing the runner relies on the earlier check that --test comes with a command. This
    // returns before the first poll, so no event of a probe is printed or passed on.
    if (test) return runSample(*runner, command[0], *devices.front(), names[devices.front()]);
    // Lives outside the loop because telling new events from old ones depends on what earlier
    // polls saw.
    AlarmWatch watch(manager.celsius);
    int result = 0;
    while (!interrupted && result == 0) {
        const auto started = std::chrono::steady_clock::now();
        const std::vector<AlarmEvent> events = watch.poll(devices);
        // One time for the whole batch, so an event's JSON line and its KERROVA_TIME are formed
        // from the same moment.
        const int64_t now = nowMs();
        std::vector<std::vector<std::string>> runs;
        for (const AlarmEvent& event : events) {
            const std::string& name = names[event.device];
            // JSON needs the name in UTF-8, while the text form stays in the locale's encoding
            // with control characters escaped. An event that is not logged has no log line, so its
            // text is shown in place of one.
            std::string line =
                format == OutputFormat::Jsonl
                    ? alarmEventJsonLine(event, utf8FromLocale(name), now, !localeIsUtf8())
                    : shownFileName(name) + ": " +
                          shownText(event.kind == AlarmEvent::Kind::Logged ? event.line
                                                                           : event.text);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
            if (runner) runs.push_back(eventVariables(event, name, now));
        }
        if (runner && !runs.empty()) runner->submit(std::move(runs));
        // Flushing after each poll lets a reader on a pipe see events as they come. A failure ends
        // the loop through result rather than by returning, so the runner is still finished below.
        if (!flushedOut()) result = outputFailed();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The pause fills up what the poll left of the interval: after 300 ms it lasts 1700 ms,
        // and after 2500 ms, capped at 2000, there is none. Capping before the cast also keeps the
        // value within int.
        pause(kPollMs - static_cast<int>(std::min<long long>(took.count(), kPollMs)));
    }
    if (runner) {
        const size_t dropped = runner->finish();
        if (dropped > 0)
            std::fprintf(stderr, "kerrova-cli: %zu events were not passed to %s\n", dropped,
                         command[0].c_str());
    }
    // An interrupt leaves result at 0, since it is the normal way to end a watch.
    return result;
}

}  // namespace kerrova::cli
