// How long the window's event loop is held while probes are slow, silent or noisy.
// A 10 ms timer in the window process records the longest gap between its firings
// during (a) the first poll of a probe with a long log answering slowly, (b) the
// summary over ten probes of which four are silent, (c) following a probe on a
// serial line that never stops sending noise. Also the length of one summary poll
// with four of ten probes silent.
//   bench_responsiveness [--records N] [--delay-ms N] [--seconds N]
//   (defaults: 20000 records at 2 ms per answer, 20 s of summary and of noise)
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "demo/SimulatorProcess.h"
#include "devices/DeviceArgument.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"

using namespace kerrova;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The longest gap between firings of a 10 ms timer while it runs.
class GapMeter {
  public:
    GapMeter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (last_ >= 0 && now - last_ > longest_) longest_ = now - last_;
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = -1;
        longest_ = 0;
        timer_.start();
    }
    qint64 longestMs() {
        timer_.stop();
        return longest_;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

void runFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<SimulatorProcess> simulator(const QStringList& options) {
    auto process = std::make_unique<SimulatorProcess>();
    if (!process->start(options)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(process->error()));
        return nullptr;
    }
    return process;
}

// (a) The first poll of a probe with a long log.
void longFirstRead(int records, int delayMs) {
    auto probe =
        simulator({"--records", QString::number(records), "--delay-ms", QString::number(delayMs)});
    if (!probe) return;
    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString());
    manager.current =
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, probe->port()));
    manager.current->rereadLog = true;
    CMainFrame frame(doc);
    frame.show();
    GapMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    QObject::connect(&frame.view()->scheduler(), &PollScheduler::pollTicked,
                     [&ended] { ended = true; });
    frame.view()->scheduler().pollTick();
    while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf(
        "(a) first poll, %d records at %d ms per answer: %.1f s, %zu lines, "
        "longest event-loop gap %lld ms\n",
        records, delayMs, clock.elapsed() / 1000.0, doc.lines.size(),
        static_cast<long long>(meter.longestMs()));
}

// (b) The summary over ten probes, four of them silent.
void summaryWithSilentProbes(int seconds) {
    std::vector<std::unique_ptr<SimulatorProcess>> probes;
    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString());
    for (int i = 0; i < 10; ++i) {
        auto probe = simulator(i < 4 ? QStringList{"--silent"} : QStringList{});
        if (!probe) return;
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, probe->port()));
        probes.push_back(std::move(probe));
    }
    CMainFrame frame(doc);
    frame.show();
    CKerrovaView* view = frame.view();
    view->initialUpdate();

    // One poll on its own, for its length.
    QElapsedTimer tick;
    tick.start();
    view->scheduler().pollTimer()->stop();
    if (!view->scheduler().runTick()) std::fprintf(stderr, "summary poll did not end\n");
    const qint64 tickMs = tick.elapsed();

    view->scheduler().pollTimer()->start();
    GapMeter meter;
    meter.start();
    runFor(seconds * 1000);
    std::printf(
        "(b) summary of 10 probes, 4 silent: one poll %lld ms; over %d s the "
        "longest event-loop gap %lld ms\n",
        static_cast<long long>(tickMs), seconds, static_cast<long long>(meter.longestMs()));
}

// (c) Following a probe on a serial line that only ever sends noise.
void noisySerialLine(int seconds) {
    int master = -1, slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return;
    }
    UniqueFd masterFd(master), slaveFd(slave);
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        const uint8_t junk[32] = {0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        while (!stop) {
            (void)::write(master, junk, sizeof junk);
            char drain[256];
            while (::read(master, drain, sizeof drain) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString());
    std::string error;
    auto device = parseDeviceArgument(std::string("serial:") + name, error);
    if (!device) {
        std::fprintf(stderr, "%s\n", error.c_str());
        stop = true;
        noise.join();
        return;
    }
    manager.current = manager.addDevice(std::move(device));
    CMainFrame frame(doc);
    frame.show();
    frame.view()->initialUpdate();
    GapMeter meter;
    meter.start();
    runFor(seconds * 1000);
    std::printf(
        "(c) following a probe on a serial line of endless noise for %d s: "
        "longest event-loop gap %lld ms\n",
        seconds, static_cast<long long>(meter.longestMs()));
    frame.view()->scheduler().stopPolling();
    stop = true;
    noise.join();
}

int intOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int records = intOption(argc, argv, "--records", 20000);
    const int delayMs = intOption(argc, argv, "--delay-ms", 2);
    const int seconds = intOption(argc, argv, "--seconds", 20);
    std::printf(
        "targets: longest gap <= 50 ms in each; summary poll with 4 of 10 silent "
        "<= 1300 ms\n");
    longFirstRead(records, delayMs);
    summaryWithSilentProbes(seconds);
    noisySerialLine(seconds);
    return 0;
}
