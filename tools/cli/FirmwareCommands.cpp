#include "FirmwareCommands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "TerminalText.h"
#include "devices/DeviceArgument.h"
#include "firmware/FirmwareImage.h"
#include "firmware/UpdateTexts.h"
#include "firmware/UpdateWorker.h"

namespace kerrova::cli {

namespace text = update_text;

const char* const kFirmwareUsage =
    "Firmware commands:\n"
    "  images [FOLDER]         list the firmware images of FOLDER (default ./images)\n"
    "                          whose header is sound: NAME vVERSION, a tab, the path\n"
    "  update [--recover --yes] DEVICE IMAGE\n"
    "                          replace the probe's firmware with IMAGE: erase, download,\n"
    "                          verify, restart; the steps on stderr, exit 0 on\n"
    "                          \"Recover complete\". --recover (usb and serial: only, and\n"
    "                          only with --yes) for a probe that no longer starts: it\n"
    "                          removes all configuration and data files\n"
    "\n";

namespace {

int usageError(const std::string& message) {
    std::fprintf(stderr, "kerrova-cli: %s (see --help)\n", shownFileName(message).c_str());
    return 2;
}

// The status texts as they change: one line each, or, on a terminal, the download
// as one bar redrawn in place.
class StatusPrinter {
  public:
    explicit StatusPrinter(bool terminal) : terminal_(terminal) {}

    void status(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (line == last_) return;
        last_ = line;
        if (terminal_ && line.rfind(text::Downloading, 0) == 0) {
            drawBar(line);
        } else {
            endBar();
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    void progress(int position) {
        std::lock_guard lock(mutex_);
        position_ = position;
        if (barOpen_) drawBar(last_);
    }

    void finish() {
        std::lock_guard lock(mutex_);
        endBar();
        std::fflush(stderr);
    }

    // After an interrupt the terminal shows "^C" where the cursor stands: the next
    // text starts on a line of its own.
    void interrupted() {
        std::lock_guard lock(mutex_);
        if (barOpen_)
            endBar();
        else if (terminal_)
            std::fputc('\n', stderr);
    }

  private:
    static constexpr int kBarWidth = 30;

    void drawBar(const std::string& line) {
        const int clamped = position_ < 0 ? 0 : position_ > 100 ? 100 : position_;
        const int filled = clamped * kBarWidth / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kBarWidth - filled), '-');
        std::fprintf(stderr, "\r[%s] %3d%%  %s\x1b[K", bar.c_str(), clamped, line.c_str());
        barOpen_ = true;
    }

    void endBar() {
        if (barOpen_) std::fputc('\n', stderr);
        barOpen_ = false;
    }

    const bool terminal_;
    std::mutex mutex_;
    std::string last_;
    int position_ = 0;
    bool barOpen_ = false;
};

std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "raised from a signal handler");

void onStopSignal(int) {
    stopSignals.fetch_add(1);
}

// SIGINT, SIGTERM and SIGHUP ask to stop, whatever their inherited disposition (a
// background job of a script starts with SIGINT ignored). The run decides what a
// stop means: before the erase it ends at once, during the series it waits for the
// series' end, and a second one during the series forces the end.
void catchStopSignals() {
    stopSignals = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
        sigaddset(&unblock, s);
    }
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

// What the run was told, so that its end can be explained.
enum class StopAsked { No, Cancel, Forced };

bool isUsbForm(const ProbeDevice& device) {
    return device.transportKind == TransportKind::Usb;
}

constexpr const char* kFinishingSeries =
    "kerrova-cli: the probe is being written; the update goes on until the image is "
    "verified and started (interrupt again to end it now, leaving the probe "
    "half-written)\n";

// The line after "Canceled" that says where the probe was left.
void explainStop(StopAsked asked, const UpdateWorker& worker) {
    if (worker.imageStarted())
        std::fputs(
            "kerrova-cli: the image was written, verified and started, but the probe "
            "was not yet seen back\n",
            stderr);
    else if (asked == StopAsked::Forced && worker.writingBegan())
        std::fputs("kerrova-cli: stopped during the update: the probe may be half-written\n",
                   stderr);
    std::fflush(stderr);
}

}  // namespace

int runImages(const std::string& folder) {
    for (const ImageEntry& image : listImages(folder))
        std::fprintf(stdout, "%s\t%s\n", shownText(image.entry).c_str(),
                     shownFileName(image.path).c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kerrova-cli: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

int runUpdate(const UpdateArguments& arguments) {
    std::string error;
    std::unique_ptr<ProbeDevice> target = parseDeviceArgument(arguments.device, error);
    if (!target) return usageError(error);

    // The checks of the dialog's Start, before anything is sent.
    auto fail = [](const char* status) {
        std::fprintf(stderr, "%s\n", status);
        return 1;
    };
    if (checkImageFile(arguments.image) != 0) return fail(text::InvalidImage);
    if (arguments.recover && !isUsbForm(*target)) return fail(text::RecoverUsbOnly);
    if (arguments.recover && !arguments.yes) {
        std::fprintf(stderr, "%s\n", text::RecoverWarning);
        return 2;
    }

    catchStopSignals();
    // A probe that needs recovering may not answer a connect: recover mode starts
    // with RecoveryConnect instead.
    if (!arguments.recover) {
        if (target->connect() != 0) {
            std::fputs(connectFailureText(arguments.device).c_str(), stderr);
            return 1;
        }
        if (target->model != ProbeModel::Net) return fail(text::InvalidModel);
    }
    if (stopSignals > 0) return fail(text::Canceled);

    StatusPrinter printer(::isatty(STDERR_FILENO) == 1);
    auto listener = [&printer](const UpdateEvent& event) {
        if (event.kind == UpdateEvent::Kind::Status) printer.status(event.text);
        if (event.kind == UpdateEvent::Kind::Progress) printer.progress(event.position);
    };
    // The work device reaches the probe the way the argument does (also serial:PATH).
    const std::string form = arguments.device;
    auto workDevice = [form](const ProbeDevice&) {
        std::string ignored;
        return parseDeviceArgument(form, ignored);
    };
    UpdateWorker worker(listener, sleepMs, workDevice);
    worker.start({target.get(), arguments.image, arguments.recover});
    StopAsked asked = StopAsked::No;
    int signalsSeen = 0;
    while (!worker.waitForEnd(50)) {
        const int signals = stopSignals;
        if (signals == signalsSeen) continue;
        signalsSeen = signals;
        if (asked == StopAsked::No) {
            asked = StopAsked::Cancel;
            worker.requestCancel();
            if (worker.writingBegan() && !worker.imageStarted()) {
                printer.interrupted();
                std::fputs(kFinishingSeries, stderr);
            }
            if (!worker.cancelRequested()) continue;
        } else if (asked == StopAsked::Cancel && !worker.cancelRequested()) {
            asked = StopAsked::Forced;
            worker.requestStop();
        } else {
            continue;
        }
        // Stop: as the dialog's button, waiting up to 3 s for the worker.
        printer.interrupted();
        bool ended = false;
        for (int step = 0; step < update::kStopWaitSteps && !ended; ++step)
            ended = worker.waitForEnd(update::kStopWaitStepMs);
        printer.status(ended ? text::Canceled : text::InternalError);
        printer.finish();
        // The worker still cleans up before the program ends.
        worker.waitForEnd(INT32_MAX);
        explainStop(asked, worker);
        return 1;
    }
    printer.finish();
    // A cancel asked for during the series ends the run in the restart wait, after
    // the status line of its last step.
    if (worker.cancelRequested()) {
        printer.status(text::Canceled);
        printer.finish();
        explainStop(asked, worker);
        return 1;
    }
    return worker.lastStatus() == text::RecoverComplete ? 0 : 1;
}

int runFirmwareCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "images") {
        if (args.size() > 1) return usageError("images takes at most one argument, FOLDER");
        if (!args.empty() && args[0].rfind("--", 0) == 0)
            return usageError("unknown option for images: " + args[0]);
        return args.empty() ? runImages() : runImages(args[0]);
    }
    UpdateArguments update;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg == "--recover")
            update.recover = true;
        else if (arg == "--yes")
            update.yes = true;
        else if (arg.rfind("--", 0) == 0)
            return usageError("unknown option for update: " + arg);
        else
            words.push_back(arg);
    }
    if (words.size() != 2) return usageError("update takes DEVICE IMAGE");
    update.device = words[0];
    update.image = words[1];
    return runUpdate(update);
}

}  // namespace kerrova::cli
