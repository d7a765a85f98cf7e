// The chart's costs: memory of a day of samples (43,200 per probe) for ten probes
// (target <= 20 MiB), and the time to redraw the chart with a full day (target
// <= 16 ms, one frame at 60 Hz, offscreen): rebuilding its lines and painting them.
//   bench_chart [--rounds N]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "document/CKerrovaDoc.h"
#include "document/ReadingHistory.h"
#include "monitor/ReadingsChart.h"

using namespace kerrova;

namespace {

// Two measurements run one after the other on the same synthetic day of readings, and no probe is
// contacted by the code here. One feeds a ReadingHistory for ten devices and reports its own count
// of bytes beside the growth of the process's resident memory. The other fills a ReadingsChart and
// times its refresh and its painting separately, then adds the two means for comparison with one
// frame. Both take their samples from one generator that depends only on the index, so runs are
// comparable.
constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kProbes = 10;
constexpr int64_t kTickMs = 2000;
// A day of ticks, ending now.
constexpr int64_t kDayStartMs = 1'797'000'000'000;

// Finds the line by its prefix in the kernel's status text, where the figure is in KiB; -1 means
// it was not found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A wandering reading, with the probe silent for a minute every few hours.
ReadingSample sampleAt(int i) {
    const int64_t t = kDayStartMs + i * kTickMs;
    // The remainders 4971 to 4999 give 29 gap samples in a row, 58 s at this tick, once in every
    // 10,000 s.
    if (i % 5000 > 4970) return ReadingSample::gap(t);
    ReadingSample s;
    s.timeMs = t;
    const double p = i / 300.0;
    s.voltage = static_cast<int16_t>(1204 + 90 * std::sin(p) + 45 * std::sin(2.5 * p) + i % 7);
    s.frequency = static_cast<int16_t>(600 + 5 * std::sin(1.3 * p) + i % 3);
    s.internal = static_cast<int16_t>(75 + 3 * std::sin(0.5 * p));
    s.external = static_cast<int16_t>(72 + 5 * std::sin(0.8 * p));
    return s;
}

void memory() {
    DeviceManager manager;
    std::vector<ProbeDevice*> devices;
    for (int d = 0; d < kProbes; ++d)
        devices.push_back(manager.addDevice(
            createNetworkDevice(ProbeModel::Net, kLoopback, static_cast<uint16_t>(2300 + d))));
    // Taken once the devices exist, so that their memory stays out of the growth.
    const long before = residentKiB();
    ReadingHistory history;
    uint64_t sequence = 0;
    // Each probe gets 1,000 samples more than the default capacity, so the figure covers storage
    // pushed past full.
    for (int i = 0; i < static_cast<int>(SampleRing::kDefaultCapacity) + 1000; ++i)
        for (ProbeDevice* device : devices) history.add({device, ++sequence, sampleAt(i)});
    const long after = residentKiB();
    std::printf(
        "memory, %d probes x %zu samples: %.2f MiB held, resident +%.2f MiB "
        "(target <= 20 MiB)\n",
        kProbes, SampleRing::kDefaultCapacity, history.memoryBytes() / 1048576.0,
        (after - before) / 1024.0);
}

void redraw(int rounds) {
    QTemporaryDir folder;
    DeviceManager manager;
    CKerrovaDoc doc(manager, folder.path().toStdString(), false);
    ProbeDevice* device = manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, 2300));
    manager.current = device;
    doc.logHeader.voltage = {true, true, 132, 108};
    doc.logHeader.frequency = {true, true, 610, 590};
    doc.logHeader.temperature = {true, true, 100, 40};
    // An event every ten minutes of the day, as markers on the time line.
    constexpr uint32_t kProbeEpoch = 946684800;
    for (int i = 0; i < 144; ++i) {
        doc.lines.push_back(
            "12/14/2026 04:38:06 AM event=VOLTAGE HIGH ALARM 133Vac temperature=76F");
        // Event times are seconds since 2000, not 1970: i = 1 gives 1,797,000,000 + 600 -
        // 946,684,800 = 850,315,800.
        const int64_t at = kDayStartMs / 1000 + i * 600 - kProbeEpoch;
        // The last field is the index of the text line just pushed, so the line must go in first.
        doc.logEvents.push_back(
            {static_cast<uint32_t>(at), 17, 133, 76, static_cast<uint32_t>(doc.lines.size() - 1)});
    }

    ReadingsChart chart(doc);
    chart.resize(900, 420);
    for (int i = 0; i < static_cast<int>(SampleRing::kDefaultCapacity); ++i)
        chart.addSample({device, static_cast<uint64_t>(i + 1), sampleAt(i)});
    chart.show();
    QCoreApplication::processEvents();
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    // One untimed rebuild and paint, so that first-use costs stay out of the means.
    chart.refresh();
    chart.render(&image);  // warms caches

    QElapsedTimer clock;
    clock.start();
    for (int r = 0; r < rounds; ++r) chart.refresh();
    const double refreshMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
    clock.restart();
    for (int r = 0; r < rounds; ++r) chart.render(&image);
    const double paintMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
    std::printf(
        "full ring (%zu samples), %dx%d: rebuild %.2f ms, paint %.2f ms, "
        "together %.2f ms (target <= 16 ms); %d voltage points drawn\n",
        chart.sampleCount(), chart.width(), chart.height(), refreshMs, paintMs, refreshMs + paintMs,
        chart.voltagePointCount());
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed; a platform
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int rounds = 50;
    // Options are read in pairs, and at least one round is kept because the means divide by it.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    // Goes first, since heap freed by the chart run could be reused and hide growth.
    memory();
    redraw(rounds);
    return 0;
}
