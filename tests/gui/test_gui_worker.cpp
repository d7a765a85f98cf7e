// The window stays live while probes are slow or silent: polls run on the worker,
// the lines of a long read show up as they come, and a command cancels a poll.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <thread>

#include "ProbeDialogSupport.h"
#include "monitor/CKerrovaView.h"
#include "monitor/ChartCommands.h"
#include "monitor/DialogMaxMin.h"
#include "monitor/DialogRemove.h"
#include "monitor/ReadingsChart.h"
#include "operations/PendingViewRequest.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

size_t lineCount(const CKerrovaDoc& doc) {
    auto guard = doc.lockLines();
    return doc.lines.size();
}

// Runs the event loop until done() or the poll has ended.
template <typename Done>
void runUntil(CKerrovaView* view, Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!view->scheduler().tickRunning() && done()) break;
    }
}

// A slow probe with a long log: the whole read takes a good while.
const QStringList kSlowLongLog = {"--records", "400", "--delay-ms", "3"};

// Another thread holding a device's lock until released (or until it goes).
class DeviceHolder {
  public:
    explicit DeviceHolder(ProbeDevice& device) : holding_(gate_) {
        thread_ = std::thread([this, &device] {
            std::lock_guard guard(device.lock);
            held_ = true;
            std::lock_guard wait(gate_);
        });
        while (!held_) QTest::qWait(5);
    }
    ~DeviceHolder() { release(); }
    void release() {
        if (holding_.owns_lock()) holding_.unlock();
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::mutex gate_;
    std::unique_lock<std::mutex> holding_;
    std::atomic<bool> held_{false};
    std::thread thread_;
};

std::vector<std::string> linesOf(const CKerrovaDoc& doc) {
    auto guard = doc.lockLines();
    std::vector<std::string> out;
    for (size_t i = 0; i < doc.lines.size(); ++i) out.emplace_back(doc.lines[i]);
    return out;
}

}  // namespace

class WorkerTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    void cleanup() { cancelModalHandlers(); }

    void longReadKeepsTheEventLoopRunningAndShowsLinesAsTheyCome() {
        auto probe = SimProbe::start(kSlowLongLog);
        QVERIFY(probe);
        Window window;
        window.select(window.addProbe(*probe));
        CKerrovaView* view = window.frame->view();

        int timerFires = 0;
        QTimer ten;
        ten.setInterval(10);
        connect(&ten, &QTimer::timeout, this, [&] { ++timerFires; });
        ten.start();

        bool ended = false;
        connect(&view->scheduler(), &PollScheduler::pollTicked, this, [&] { ended = true; });
        view->scheduler().pollTick();
        QVERIFY(view->scheduler().tickRunning());
        // Part of the log is in the document, and the window has been live, while
        // the read still goes on.
        runUntil(view, [&] { return ended || (lineCount(*window.doc) > 50 && timerFires > 5); });
        QVERIFY2(!ended, "the read ended before it was seen under way");
        QVERIFY(view->scheduler().tickRunning());
        QVERIFY(timerFires > 5);
        const size_t partial = lineCount(*window.doc);

        runUntil(view, [&] { return ended; });
        QVERIFY(ended);
        QVERIFY(window.doc->reachedEndOfLog);
        QVERIFY(lineCount(*window.doc) > partial);
        QCOMPARE(window.busy.shown, 1);
        QCOMPARE(window.busy.hidden, 1);
    }

    void summaryCommandStopsALongReadAtItsNextExchange() {
        auto probe = SimProbe::start(kSlowLongLog);
        QVERIFY(probe);
        Window window;
        ProbeDevice* device = window.addProbe(*probe);
        window.select(device);
        CKerrovaView* view = window.frame->view();
        view->scheduler().pollTick();
        runUntil(view, [&] { return lineCount(*window.doc) > 20; });
        QVERIFY(view->scheduler().tickRunning());

        window.frame->action(cmd::ManageSummary)->trigger();
        // The command waited for the cancelled poll: nothing of it runs any more.
        QVERIFY(!view->scheduler().tickRunning());
        QVERIFY(!window.doc->reachedEndOfLog);
        QCOMPARE(window.manager.current, nullptr);
        // Giving up on purpose is no failure of the probe.
        QVERIFY(device->status != ConnectionStatus::ConnectFailed);

        // The next poll is the summary, and it reads the probe again.
        QVERIFY(view->scheduler().runTick());
        QCOMPARE(lineCount(*window.doc), size_t(1));
        QCOMPARE(device->status.load(), ConnectionStatus::Connected);
    }

    void silentProbeDoesNotHoldUpAnotherInTheSummary() {
        auto healthy = SimProbe::start();
        QVERIFY(healthy);
        auto silent = SimProbe::start({"--silent"});
        QVERIFY(silent);
        Window window;
        ProbeDevice* silentDevice = window.addProbe(*silent);
        ProbeDevice* healthyDevice = window.addProbe(*healthy);
        CKerrovaView* view = window.frame->view();

        bool ended = false;
        connect(&view->scheduler(), &PollScheduler::pollTicked, this, [&] { ended = true; });
        view->scheduler().pollTick();
        // The healthy probe, second in the list, has answered while the silent one,
        // first, is still waited for.
        bool answeredFirst = false;
        runUntil(view, [&] {
            answeredFirst = answeredFirst || (view->scheduler().tickRunning() &&
                                              healthyDevice->status == ConnectionStatus::Connected);
            return ended;
        });
        QVERIFY(ended);
        QVERIFY(answeredFirst);
        QCOMPARE(silentDevice->status.load(), ConnectionStatus::ConnectFailed);
    }

    // The flag spoke of the log of the probe shown before; a silent new probe must
    // show "Connect failed.", not the old probe's log-cleared message.
    void choosingAnotherProbeForgetsTheLoggingSuspendedFlag() {
        auto silent = SimProbe::start({"--silent"});
        QVERIFY(silent);
        Window window;
        ProbeDevice* first = window.addProbe(1);
        ProbeDevice* second = window.addProbe(*silent);
        second->protocol.retries = 1;
        window.select(first);
        window.doc->loggingSuspended = 1;

        onModal([](QWidget* dialog) {
            auto* list = dialog->findChild<QComboBox*>();
            if (list != nullptr) list->setCurrentIndex(1);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        window.frame->action(cmd::ManageProbeDevice)->trigger();
        QCOMPARE(window.manager.current, second);
        QCOMPARE(window.doc->loggingSuspended.load(), 0);

        QVERIFY(window.frame->view()->scheduler().runTick());
        window.paintView();
        QCOMPARE(window.statusText(), QString("Connect failed."));
        QCOMPARE(window.statusColour(), kRed);
    }

    // A command that gives up a running read (here Max/Min, opened and closed) must
    // not cost the line whose answer it threw away: the lines the window ends with
    // are those of an uncut whole read of the same probe.
    void aReadGivenUpCostsNoLine_data() {
        QTest::addColumn<int>("cutAfterLines");
        QTest::newRow("whole read cut early") << 20;
        QTest::newRow("whole read cut late") << 250;
    }
    void aReadGivenUpCostsNoLine() {
        QFETCH(int, cutAfterLines);
        auto probe = SimProbe::start(kSlowLongLog);
        QVERIFY(probe);
        Window window;
        window.select(window.addProbe(*probe));
        CKerrovaView* view = window.frame->view();
        view->scheduler().pollTick();
        runUntil(view, [&] { return lineCount(*window.doc) > size_t(cutAfterLines); });
        QVERIFY(view->scheduler().tickRunning());

        whenShown<DialogMaxMin>([](DialogMaxMin* d) { d->reject(); });
        window.frame->action(cmd::ProbeMaxMin)->trigger();
        QVERIFY(!view->scheduler().tickRunning());
        QVERIFY(!window.doc->reachedEndOfLog);

        // The following ticks, until one has read to the end of the log.
        for (int i = 0; i < 5 && !window.doc->reachedEndOfLog; ++i)
            QVERIFY(view->scheduler().runTick());
        QVERIFY(window.doc->reachedEndOfLog);
        const std::vector<std::string> followed = linesOf(*window.doc);

        // An uncut whole read of the same probe.
        window.frame->PendingViewRequest = request::ReloadLog;
        QVERIFY(view->scheduler().runTick());
        QVERIFY(window.doc->reachedEndOfLog);
        const std::vector<std::string> whole = linesOf(*window.doc);
        QCOMPARE(followed.size(), whole.size());
        QVERIFY(followed == whole);
        // The chart: a gap for the poll given up, then the probe's readings.
        const SampleRing* ring =
            window.frame->chartCommands()->chart()->history().ring(window.manager.current);
        QVERIFY(ring != nullptr);
        QVERIFY(ring->size() >= 2);
        QVERIFY(!(*ring)[0].answered());
        for (size_t i = 1; i < ring->size(); ++i) QVERIFY((*ring)[i].answered());
    }

    // A poll that does not let go of its device in time (something else holds it)
    // must not see the device freed under it: Remove Device queues the removal.
    void removingADeviceThePollStillUsesWaitsForThePoll() {
        auto probe = SimProbe::start(kSlowLongLog);
        QVERIFY(probe);
        Window window;
        ProbeDevice* device = window.addProbe(*probe);
        window.select(device);
        CKerrovaView* view = window.frame->view();

        // Holds the device while the poll starts, and for a while after the removal.
        DeviceHolder holder(*device);
        view->scheduler().pollTick();
        QVERIFY(view->scheduler().tickRunning());

        whenShown<DialogRemove>([](DialogRemove* d) {
            d->deviceList()->setCurrentIndex(0);
            d->accept();
        });
        window.frame->action(cmd::ManageRemoveDevice)->trigger();
        // The poll waits for the device: it is still there.
        QVERIFY(view->scheduler().tickRunning());
        QCOMPARE(window.manager.count(), 1);
        QVERIFY(view->scheduler().changesPending());

        holder.release();
        runUntil(view, [&] {
            return !view->scheduler().tickRunning() && !view->scheduler().changesPending();
        });
        QVERIFY(!view->scheduler().changesPending());
        QCOMPARE(window.manager.count(), 0);
        QCOMPARE(window.manager.current, nullptr);
        QVERIFY(view->scheduler().runTick());
        QCOMPARE(lineCount(*window.doc), size_t(0));
    }

    void closingTheWindowDuringALongReadEndsThePoll() {
        auto probe = SimProbe::start(kSlowLongLog);
        QVERIFY(probe);
        auto window = std::make_unique<Window>();
        window->select(window->addProbe(*probe));
        CKerrovaView* view = window->frame->view();
        view->scheduler().pollTick();
        runUntil(view, [&] { return lineCount(*window->doc) > 10; });
        QVERIFY(view->scheduler().tickRunning());
        window.reset();  // joins the worker; must not hang or touch freed objects
    }
};

QTEST_MAIN(WorkerTest)
#include "test_gui_worker.moc"
