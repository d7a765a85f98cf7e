// View > Chart and the CSV exports, following the simulator program on loopback.
#include <QAction>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTestSupport.h"
#include "document/ReadingHistory.h"
#include "monitor/CKerrovaView.h"
#include "monitor/ChartCommands.h"
#include "monitor/ReadingsChart.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A window following one simulated probe whose log grows every second.
struct Following {
    // Returns null when the simulator does not start, so callers check the result before use. The
    // probe is moved into the struct before addProbe() because the window connects to that very
    // object.
    static std::unique_ptr<Following> start() {
        auto probe = SimProbe::start({QStringLiteral("--records"), QStringLiteral("20"),
                                      QStringLiteral("--event-every"), QStringLiteral("1")});
        if (!probe) return nullptr;
        auto following = std::make_unique<Following>();
        following->probe = std::move(probe);
        following->device = following->window.addProbe(*following->probe);
        following->window.select(following->device);
        return following;
    }
    ChartCommands& chart() { return *window.frame->chartCommands(); }
    // A failing QVERIFY returns only from this helper. The failure is recorded, but the calling
    // test runs on to its next line.
    void tick() { QVERIFY(window.frame->view()->scheduler().runTick()); }

    // Declared before the window and so destroyed after it: the simulator is still running while
    // the window and its device are taken down.
    std::unique_ptr<SimProbe> probe;
    Window window;
    ProbeDevice* device = nullptr;
};

// Rows of a CSV file as Python's csv module reads them, or -1 when it cannot.
int pythonCsvRowCount(const QString& path) {
    // Strict mode makes the reader raise an error on malformed quoting, and the assert does so
    // when a row has more or fewer fields than the first. Either way Python ends with a non-zero
    // exit code.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, sys\n"
                                 "rows = list(csv.reader(open(sys.argv[1], newline='', "
                                 "encoding='utf-8'), strict=True))\n"
                                 "assert all(len(r) == len(rows[0]) for r in rows)\n"
                                 "print(len(rows))\n"),
                  path});
    // The wait also fails when python3 cannot be started, so a machine without it gives -1 and not
    // a row count of 0.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) return -1;
    return python.readAllStandardOutput().trimmed().toInt();
}

}  // namespace

// Runs the scheduler's ticks by hand, so the number of samples follows from the number of ticks
// and not from elapsed time. A tick takes one sample of the followed probe whether or not the
// chart is visible, and the samples stay in a ring per device.
class ChartTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }

    void chartIsOffAtStartAndShowsSamplesAfterThreeTicks() {
        auto following = Following::start();
        QVERIFY(following);
        ChartCommands& chart = following->chart();
        QVERIFY(!chart.chartAction()->isChecked());
        following->tick();
        QVERIFY(!chart.chart()->isVisible());

        chart.chartAction()->trigger();
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(1100);  // a new event falls into the charted time
            following->tick();
        }
        QVERIFY(chart.chart()->isVisible());
        // One sample from the tick made while the chart was hidden, plus three from the loop.
        QCOMPARE(chart.chart()->sampleCount(), size_t(4));
        QVERIFY(chart.chart()->voltagePointCount() >= 3);
        QVERIFY(chart.chart()->eventMarkerCount() >= 1);
    }

    void summaryModeShowsNoChartAndTakesNoSamples() {
        auto following = Following::start();
        QVERIFY(following);
        ChartCommands& chart = following->chart();
        chart.chartAction()->trigger();
        for (int i = 0; i < 3; ++i) following->tick();
        QCOMPARE(chart.chart()->sampleCount(), size_t(3));

        // Without a current device the view shows its summary. The chart then has nothing to
        // display, but the device's ring keeps its three samples.
        following->window.manager.current = nullptr;
        following->tick();
        QVERIFY(!chart.chart()->isVisible());
        QCOMPARE(chart.chart()->sampleCount(), size_t(0));
        QCOMPARE(chart.chart()->history().ring(following->device)->size(), size_t(3));
        QVERIFY(!chart.exportLogAction()->isEnabled());

        // Following it again shows the samples kept meanwhile, and the next one.
        following->window.select(following->device);
        following->tick();
        QVERIFY(chart.chart()->isVisible());
        // Three samples from before, none from the tick in summary mode, and one from the tick
        // just made.
        QCOMPARE(chart.chart()->sampleCount(), size_t(4));
    }

    void aProbeThatStopsAnsweringLeavesAGap() {
        auto following = Following::start();
        QVERIFY(following);
        ChartCommands& chart = following->chart();
        chart.chartAction()->trigger();
        following->tick();
        following->probe->pause();
        // The paused probe gives no answer, but the tick still has to succeed and store a sample
        // marked as unanswered. Leaving it out would give a ring of two and hide the gap.
        following->tick();
        following->probe->resume();
        following->tick();
        const SampleRing* ring = chart.chart()->history().ring(following->device);
        QVERIFY(ring != nullptr);
        QCOMPARE(ring->size(), size_t(3));
        QVERIFY((*ring)[0].answered());
        QVERIFY(!(*ring)[1].answered());
        QVERIFY((*ring)[2].answered());
    }

    void exportsReadBackInPython() {
        auto following = Following::start();
        QVERIFY(following);
        ChartCommands& chart = following->chart();
        for (int i = 0; i < 3; ++i) following->tick();
        QVERIFY(chart.exportLogAction()->isEnabled());
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log.csv"));
        const QString readings = dir.filePath(QStringLiteral("readings.csv"));
        QVERIFY(chart.exportLogCsv(log));
        QVERIFY(chart.exportReadingsCsv(readings));
        const CKerrovaDoc& doc = *following->window.doc;
        // One row more than there are events, for the header line.
        QCOMPARE(pythonCsvRowCount(log), int(doc.logEvents.size()) + 1);
        // The chart keeps samples while hidden, so the export has them all.
        QCOMPARE(pythonCsvRowCount(readings), 3 + 1);
        // The folder does not exist; the export has to report failure and not create it.
        QVERIFY(!chart.exportLogCsv(dir.filePath(QStringLiteral("missing/log.csv"))));
    }
};

QTEST_MAIN(ChartTest)
#include "test_gui_chart.moc"
