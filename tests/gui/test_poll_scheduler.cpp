// The poll scheduler: the device list changes only between polls, a poll's list of
// devices ends with the poll, a write series is let finish before the window
// closes, a poll cut by a switch still hands its reads to the alarm watch, and the
// work beside a poll ends with it.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

#include "ProbeDialogSupport.h"
#include "SimLog.h"
#include "monitor/AlarmCenter.h"
#include "monitor/CKerrovaView.h"
#include "monitor/DialogAdd.h"
#include "monitor/DialogProbe.h"
#include "monitor/DialogRemove.h"
#include "monitor/IPv4AddressEdit.h"
#include "protocol/Opcodes.h"
#include "resources/CommandIds.h"
#include "resources/ProbeStrings.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

std::unique_ptr<SimulatorFixture> startProbe(int serial) {
    sim::SimOptions options;
    options.record = true;
    options.initial.serialNumber = serial;
    options.initial.firmwareVersion = "3.10";
    options.initial.location = "Room " + std::to_string(serial);
    options.initial.log = {{kMarch15, 80, 0, 75}, {kMarch15 + 60, 17, 140, 75}};
    return std::make_unique<SimulatorFixture>(options);
}

template <typename Done>
bool waitFor(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Another thread holding a device's lock until released: a poll that started on
// the device cannot let go of it meanwhile.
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

std::vector<ProbeDevice*> listOf(const DeviceManager& manager) {
    std::vector<ProbeDevice*> all;
    for (const auto& device : manager.devices) all.push_back(device.get());
    return all;
}

}  // namespace

class PollSchedulerTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    void cleanup() { cancelModalHandlers(); }

    // Each command that changes the device list or the selection, given while a poll
    // cannot let go of its device: nothing changes until that poll has ended, then
    // the change is there.
    void listChangesWaitForTheRunningPoll_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("Add Device") << int(cmd::ManageAddDevice);
        QTest::newRow("Probe Device") << int(cmd::ManageProbeDevice);
        QTest::newRow("Remove Device") << int(cmd::ManageRemoveDevice);
        QTest::newRow("Summary") << int(cmd::ManageSummary);
    }
    void listChangesWaitForTheRunningPoll() {
        QFETCH(int, command);
        auto first = startProbe(101);
        auto second = startProbe(102);
        Window window;
        ProbeDevice* a = window.addProbe(first->server.port());
        ProbeDevice* b = window.addProbe(second->server.port());
        window.select(a);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        QVERIFY(scheduler.runTick());
        const std::vector<ProbeDevice*> before = listOf(window.manager);

        DeviceHolder holder(*a);
        scheduler.pollTick();
        QVERIFY(scheduler.tickRunning());
        if (command == cmd::ManageAddDevice)
            whenShown<DialogAdd>([](DialogAdd* d) {
                d->addressEdit()->setText("127.0.0.1");
                d->portEdit()->setText("2300");
                d->accept();
            });
        else if (command == cmd::ManageProbeDevice)
            whenShown<DialogProbe>([](DialogProbe* d) {
                d->deviceList()->setCurrentIndex(1);
                d->accept();
            });
        else if (command == cmd::ManageRemoveDevice)
            whenShown<DialogRemove>([](DialogRemove* d) {
                d->deviceList()->setCurrentIndex(0);
                d->accept();
            });
        window.frame->action(command)->trigger();

        // The poll still holds its device: the list and the selection are as they were.
        QVERIFY(scheduler.tickRunning());
        QVERIFY(scheduler.changesPending());
        QVERIFY(listOf(window.manager) == before);
        QCOMPARE(window.manager.current, a);

        holder.release();
        QVERIFY(waitFor([&] { return !scheduler.tickRunning() && !scheduler.changesPending(); }));
        if (command == cmd::ManageAddDevice) {
            QCOMPARE(window.manager.count(), 3);
            QCOMPARE(window.manager.current, a);
        } else if (command == cmd::ManageProbeDevice) {
            QVERIFY(listOf(window.manager) == before);
            QCOMPARE(window.manager.current, b);
        } else if (command == cmd::ManageRemoveDevice) {
            QCOMPARE(window.manager.count(), 1);
            QCOMPARE(window.manager.deviceAt(0), b);
            QCOMPARE(window.manager.current, nullptr);
        } else {
            QVERIFY(listOf(window.manager) == before);
            QCOMPARE(window.manager.current, nullptr);
        }
        QVERIFY(window.manager.listChanged || command == cmd::ManageProbeDevice ||
                command == cmd::ManageSummary);
        // And polling goes on over the new list.
        QVERIFY(scheduler.runTick());
    }

    // Remove Device after a poll, then the window closes before the next one: the
    // close cancels nothing of the ended poll (whose list held the removed device).
    void removeThenCloseBeforeTheNextPoll() {
        auto first = startProbe(201);
        auto second = startProbe(202);
        Window window;
        window.addProbe(first->server.port());
        window.addProbe(second->server.port());
        PollScheduler& scheduler = window.frame->view()->scheduler();
        QVERIFY(scheduler.runTick());
        whenShown<DialogRemove>([](DialogRemove* d) {
            d->deviceList()->setCurrentIndex(0);
            d->accept();
        });
        window.frame->action(cmd::ManageRemoveDevice)->trigger();
        QCOMPARE(window.manager.count(), 1);
        QVERIFY(window.frame->close());
        scheduler.stopPolling();
    }

    // Closing the window while a series writes to the probe: the window stays until
    // the series has ended, the progress window says so, and then it closes.
    void closingDuringAWriteSeriesWaitsForIt() {
        auto probe = startProbe(301);
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        PollScheduler& scheduler = window.frame->view()->scheduler();
        std::atomic<bool> wrote{false};
        std::atomic<bool> release{false};
        std::atomic<bool> cancelSeen{false};
        bool closedAtFirst = true;
        QString label;
        QTimer::singleShot(0, this, [&] {
            QVERIFY(waitFor([&] { return wrote.load(); }));
            closedAtFirst = window.frame->close();
            QVERIFY(waitFor([&] {
                auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                if (progress == nullptr) return false;
                label = progress->labelText();
                return label.contains(QString::fromLatin1(text::ClosingAfterWriting));
            }));
            QVERIFY(window.frame->isVisible());
            release = true;
        });
        const bool done =
            scheduler.runSeries(*device, QStringLiteral("series"), QStringLiteral("Working"),
                                OperationContext{}, [&](const OperationContext& context) {
                                    context.writing();
                                    wrote = true;
                                    while (!release)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                    cancelSeen = context.cancelled();
                                });
        QVERIFY(done);
        QVERIFY(!closedAtFirst);
        QVERIFY(!cancelSeen);
        QVERIFY(label.startsWith(QString::fromLatin1(text::WritingProbe)));
        QVERIFY(waitFor([&] { return !window.frame->isVisible(); }));
    }

    // The work beside a followed probe's poll runs while that poll does, ends before
    // the poll's own end, and a cancel ends it too (told as a cancel).
    void theWorkBesideAPollEndsWithIt() {
        auto followedProbe = startProbe(501);
        auto otherProbe = startProbe(502);
        Window window;
        ProbeDevice* followed = window.addProbe(followedProbe->server.port());
        ProbeDevice* other = window.addProbe(otherProbe->server.port());
        window.select(followed);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        QVERIFY(scheduler.runTick());

        std::atomic<int> asked{0};
        std::atomic<bool> running{false}, ended{false}, toldCancelled{false}, wrongList{false};
        scheduler.setBesidePoll([&](ProbeDevice* polled, const std::vector<ProbeDevice*>& all,
                                    PollScheduler::PollEnd& end) {
            if (polled != followed || all.size() != 2) wrongList = true;
            ended = false;
            running = true;
            do {
                std::lock_guard guard(other->lock);
                int32_t serial = 0;
                if (other->status != ConnectionStatus::Connected) other->connect();
                if (other->protocol.GetSerialNumber(serial) == 0 && serial == 502) ++asked;
            } while (!end.waitFor(20));
            toldCancelled = end.cancelled();
            running = false;
            ended = true;
        });
        bool endedAtTheEnd = false;
        connect(&scheduler, &PollScheduler::pollTicked, this, [&] { endedAtTheEnd = ended; });
        connect(&scheduler, &PollScheduler::pollGivenUp, this, [&] { endedAtTheEnd = ended; });

        // A poll of the followed probe that lasts: its every answer is slow.
        sim::Faults slow;
        slow.delayMs = 150;
        followedProbe->simulator.setFaults(slow);
        followed->rereadLog = true;
        scheduler.pollTick();
        QVERIFY(waitFor([&] { return asked >= 3; }));
        QVERIFY(scheduler.tickRunning());
        QVERIFY(running);
        scheduler.cancelTick();
        QVERIFY(waitFor([&] { return !scheduler.tickRunning(); }));
        QVERIFY(waitFor([&] { return ended.load(); }));
        QVERIFY(toldCancelled);

        // A poll that runs to its end: the work beside it ended first, not as a cancel.
        followedProbe->simulator.setFaults({});
        endedAtTheEnd = false;
        QVERIFY(scheduler.runTick());
        QVERIFY(endedAtTheEnd);
        QVERIFY(!toldCancelled);
        QVERIFY(!wrongList);
    }

    // A long log on a link that loses a third of the exchanges: reads are cut every few
    // dozen records, and each poll goes on where the last one was cut, so the whole log
    // is read in the end, every record once and in order.
    void aLongLogOnALossyLinkIsReadWholeInTheEnd() {
        sim::SimOptions options;
        options.initial.serialNumber = 601;
        options.initial.firmwareVersion = "3.10";
        options.initial.location = "Lossy";
        for (uint32_t i = 0; i < 200; ++i)
            options.initial.log.push_back(
                {kMarch15 + 60 * i, 20, static_cast<uint16_t>(100 + i % 50), 75});
        options.faults.loseRate = 0.25;
        options.faults.loseRequests = 0.1;
        options.faults.seed = 11;
        SimulatorFixture probe(options);
        Window window;
        ProbeDevice* device = window.addProbe(probe.server.port());
        window.select(device);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        QElapsedTimer waited;
        waited.start();
        int polls = 0;
        while (!window.doc->reachedEndOfLog && waited.elapsed() < 240000) {
            scheduler.runTick();
            ++polls;
        }
        QVERIFY2(window.doc->reachedEndOfLog, qPrintable(QString("%1 polls").arg(polls)));
        QVERIFY(polls > 1);  // the link did cut the read
        std::vector<LogEvent> read;
        {
            auto guard = window.doc->lockLines();
            read = window.doc->logEvents;
        }
        const std::vector<sim::SimLogEntry> log =
            probe.simulator.withState([](sim::ProbeState& s) { return s.log; });
        QCOMPARE(read.size(), log.size());
        for (size_t i = 0; i < log.size(); ++i) {
            QCOMPARE(read[i].timeStamp, log[i].timeStamp);
            QCOMPARE(read[i].value, log[i].value);
        }
    }

    // The followed probe's poll has read a new event from the log when the user
    // switches to the summary: that event still reaches the alarm watch, once.
    void aSwitchDuringThePollKeepsTheEventsItRead() {
        auto followedProbe = startProbe(401);
        auto otherProbe = startProbe(402);
        Window window;
        ProbeDevice* followed = window.addProbe(followedProbe->server.port());
        ProbeDevice* other = window.addProbe(otherProbe->server.port());
        window.select(followed);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QElapsedTimer waited;
        waited.start();
        while (!(alarms.watch().positioned(followed) && alarms.watch().positioned(other)) &&
               waited.elapsed() < 120000)
            QVERIFY(scheduler.runTick());

        int announced = 0;
        connect(&alarms, &AlarmCenter::delivered, this, [&](int count) { announced += count; });
        followedProbe->simulator.withState([](sim::ProbeState& s) {
            s.log.push_back({sim::probeNow(s), 33, 110, 75});
        });
        // The reading after the log's read gets no answer: the poll is still on it when
        // the user switches.
        sim::Faults faults;
        faults.lose = {opcode::GetReadings};
        followedProbe->simulator.setFaults(faults);
        const size_t requestsBefore = followedProbe->simulator.received().size();
        scheduler.pollTick();
        QVERIFY(waitFor([&] {
            // The log read is over once the reading's request has come.
            const std::vector<Frame> received = followedProbe->simulator.received();
            for (size_t i = requestsBefore; i < received.size(); ++i)
                if (received[i][0] == opcode::GetReadings) return true;
            return false;
        }));
        QVERIFY(scheduler.tickRunning());
        window.frame->action(cmd::ManageSummary)->trigger();
        followedProbe->simulator.setFaults({});
        QVERIFY(waitFor([&] { return announced >= 1; }));
        for (int i = 0; i < 3; ++i) QVERIFY(scheduler.runTick());
        QTest::qWait(50);
        QCOMPARE(announced, 1);
    }
};

QTEST_MAIN(PollSchedulerTest)
#include "test_poll_scheduler.moc"
