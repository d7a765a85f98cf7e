// bench_alarms [--window [--no-close]] --minutes N [--seed S] [--trace]: the alarm watch against
// three simulated probes through a random schedule of events, outages, lost
// exchanges, stalls, clears, clock steps, restarts, replacements, wraps, identical
// records and long logs, judged by the probes' journals: as `kerrova-cli watch` polls
// them, or with --window as the window does (offscreen, its own poll timer and
// notifier, a recording notification service on a private session bus, and a user
// who switches among the probes, to the summary and back, clicks Show, and closes
// and reopens the window). Ends with the line
//   alarms: expected=N announced=N lost=N doubled=N old=N out_of_order=N late=N max_delay_s=X
// max_delay_s is the longest wait counted against the bound (from when a record was
// logged, or from the end of an outage, of lost exchanges, of a stall, of a search or
// of a whole read after it). With --window, a line before it tells how often the
// window said another program reads a probe's log (none does). --no-close: the
// window's user never closes it, so what each probe logs from its first contact on
// is owed (a close ends the program, and what it had not read is not owed).
#include <QApplication>
#include <QByteArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/AlarmModel.h"
#include "support/WindowAlarmModel.h"

namespace {

int runWindow(int argc, char** argv, uint32_t seed, double minutes, bool trace, bool close) {
    // The model's own settings and display: the user's are left alone.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    kerrova::model::WindowModelOptions options;
    options.seed = seed;
    options.seconds = minutes * 60;
    options.trace = trace ? stderr : nullptr;
    options.closeAndReopen = close;
    options.recorderScript = QStringLiteral(KERROVA_RECORDER);
    const kerrova::model::WindowVerdict result = kerrova::model::runWindowAlarmModel(options);
    if (result.harnessFailed) {
        std::fprintf(stderr, "bench_alarms: %s\n", result.harnessError.c_str());
        return 2;
    }
    for (const std::string& note : result.verdict.notes) std::printf("  %s\n", note.c_str());
    std::printf("another program said to read a probe's log: %ld times\n", result.falseOtherReader);
    std::printf("%s\n", result.verdict.line().c_str());
    return result.clean() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    kerrova::model::ModelOptions options;
    options.seed = std::random_device{}();
    double minutes = 1;
    bool window = false;
    bool close = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::strtod(argv[++i], nullptr);
        } else if (arg == "--seed" && i + 1 < argc) {
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--trace") {
            options.trace = stderr;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--no-close") {
            close = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_alarms [--window [--no-close]] --minutes N [--seed S] "
                         "[--trace]\n");
            return 2;
        }
    }
    options.seconds = minutes * 60;
    std::printf("seed %u, %.1f minutes%s\n", options.seed, minutes, window ? ", the window" : "");
    std::fflush(stdout);
    if (!close && !window) {
        std::fprintf(stderr, "bench_alarms: --no-close needs --window\n");
        return 2;
    }
    if (window)
        return runWindow(argc, argv, options.seed, minutes, options.trace != nullptr, close);
    const kerrova::model::Verdict verdict = kerrova::model::runAlarmModel(options);
    for (const std::string& note : verdict.notes) std::printf("  %s\n", note.c_str());
    std::printf("%s\n", verdict.line().c_str());
    return verdict.clean() ? 0 : 1;
}
