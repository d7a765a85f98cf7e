// The window's costs: painting the view with 100 lines and with 1,000,000 lines (the
// ratio should stay near 1), and the CPU used while the summary follows ten simulated
// probes for 20 seconds (should stay under 1 % of a core).
//   bench_view [--seconds N] [--probes N]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo/SimulatorProcess.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"

using namespace kerrova;

namespace {

constexpr int kPaintRounds = 200;
constexpr uint32_t kLoopback = 0x7F000001;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Microseconds per full repaint of the view holding `lines` lines, scrolled to the middle.
double paintMicros(int lines) {
    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString());
    for (int i = 0; i < lines; ++i)
        doc.lines.push_back("06/01/2024 03:04:05 PM  Voltage high alarm: 253Vac line " +
                            std::to_string(i));
    CMainFrame frame(doc);
    frame.resize(900, 700);
    frame.show();
    CKerrovaView* view = frame.view();
    view->initialUpdate();
    view->scheduler().pollTimer()->stop();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QWidget* area = view->viewport();
    // Renders into an image as the window system would: every round paints every
    // visible line.
    QImage image(area->size(), QImage::Format_ARGB32_Premultiplied);
    area->render(&image);
    if (view->lastPaintCount() == 0) std::fprintf(stderr, "nothing painted\n");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPaintRounds; ++i) area->render(&image);
    return double(clock.nsecsElapsed()) / 1000.0 / kPaintRounds;
}

double followProbes(int probes, int seconds) {
    std::vector<std::unique_ptr<SimulatorProcess>> simulators;
    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString());
    for (int i = 0; i < probes; ++i) {
        auto simulator = std::make_unique<SimulatorProcess>();
        if (!simulator->start({})) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(simulator->error()));
            return -1;
        }
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, simulator->port()));
        simulators.push_back(std::move(simulator));
    }
    CMainFrame frame(doc);
    frame.resize(900, 700);
    frame.show();
    frame.view()->initialUpdate();
    frame.view()->scheduler().runTick();  // connects every probe before the measurement
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    const double used = cpuSeconds() - before;
    return 100.0 * used / (double(wall.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int seconds = 20;
    int probes = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--probes") == 0) probes = std::atoi(argv[i + 1]);
    }

    paintMicros(100);  // warms the font and glyph caches
    const double small = paintMicros(100);
    const double large = paintMicros(1000000);
    std::printf("paint, 100 lines:        %9.1f us\n", small);
    std::printf("paint, 1,000,000 lines:  %9.1f us\n", large);
    std::printf("ratio (target <= 1.5):   %9.2f\n", large / small);

    const double cpu = followProbes(probes, seconds);
    if (cpu < 0) return 1;
    std::printf("CPU following %d probes for %d s (target <= 1 %%): %.2f %% of a core\n", probes,
                seconds, cpu);
    return 0;
}
