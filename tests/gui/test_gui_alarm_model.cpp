// The window's alarms against the simulators' journals: the model of
// support/WindowAlarmModel.h with a fixed seed (KERROVA_ALARM_SEED tries another),
// and the cases of a user's timing that a random run seldom hits, each a row.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "GuiTestSupport.h"
#include "protocol/Opcodes.h"
#include "support/WindowAlarmModel.h"

using namespace kerrova;
using namespace kerrova::model;

namespace {

// The window over probes with journals, the notifications as the service shows them.
struct FixedCase {
    QTemporaryDir scratch;
    PrivateBus bus;
    std::unique_ptr<NotificationLog> log;
    std::vector<Notification> seen;
    std::string error;

    bool start() {
        const QString path = scratch.filePath(QStringLiteral("notifications.jsonl"));
        log = std::make_unique<NotificationLog>(path);
        return bus.start(QStringLiteral(KERROVA_GUI_TEST_DIR "/notification_recorder.py"), path,
                         error);
    }
    // How often the record was announced, by its line under its probe's serial number.
    int told(JournaledProbe& probe, const RecordKey& key) {
        const std::string line = lineOf(probe, key);
        int count = 0;
        for (const Notification& n : seen)
            if (n.serial == std::get<0>(key))
                count += static_cast<int>(std::count(n.lines.begin(), n.lines.end(), line));
        return count;
    }
    // Runs the window until done() holds; false after a bound that only keeps a broken
    // run from hanging.
    bool waitFor(const std::function<bool()>& done, int boundMs = 60000) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (Notification& n : log->take()) seen.push_back(std::move(n));
            if (done()) return true;
            if (waited.elapsed() > boundMs) return false;
            spin(50);
        }
    }
    // Logs markers on the probe until one is announced: the window is in contact with
    // the probe from then on (what it logged before the first contact is not news).
    // Asked in the summary, where every probe is asked at every poll.
    bool contact(ModelWindow& window, JournaledProbe& probe, uint16_t value) {
        // The tray says when the first contacts are over.
        const TrayIcon& tray = window.frame->alarmCenter()->tray();
        waitFor([&] { return !tray.toolTip().contains(QStringLiteral("reading its log")); });
        for (int attempt = 0; attempt < 10; ++attempt) {
            probe.log(20, static_cast<uint16_t>(value + 100 * attempt));
            const RecordKey marker = probe.journal().back().key;
            if (waitFor([&] { return told(probe, marker) > 0; },
                        2 * PollScheduler::kPollIntervalMs + AlarmNotifier::kGatherMs + 1000))
                return true;
        }
        return false;
    }
};

}  // namespace

class AlarmModelWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { test::isolateSettings(); }

    // A user who closes the window now and then is owed less (what the window had not
    // read when it closed is not news to the next one); one who never closes it is
    // owed what every probe logs once first reached.
    void everyEventIsAnnouncedOnceInOrderAndInTimeWhateverTheUserClicks_data() {
        QTest::addColumn<bool>("closes");
        QTest::addColumn<uint32_t>("seed");
        QTest::addColumn<long>("leastOwed");
        QTest::newRow("closes and reopens") << true << uint32_t{20270102} << 30L;
        QTest::newRow("never closes") << false << uint32_t{20270103} << 50L;
    }
    void everyEventIsAnnouncedOnceInOrderAndInTimeWhateverTheUserClicks() {
        QFETCH(bool, closes);
        QFETCH(uint32_t, seed);
        QFETCH(long, leastOwed);
        WindowModelOptions options;
        options.closeAndReopen = closes;
        options.seed = seed;
        if (const char* seed = std::getenv("KERROVA_ALARM_SEED"))
            options.seed = static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
        options.seconds = 45;
        options.recorderScript = QStringLiteral(KERROVA_GUI_TEST_DIR "/notification_recorder.py");
        const WindowVerdict result = runWindowAlarmModel(options);
        QVERIFY2(!result.harnessFailed, result.harnessError.c_str());
        std::string message = "seed " + std::to_string(options.seed) + ": " +
                              result.verdict.line() +
                              " other_reader=" + std::to_string(result.falseOtherReader);
        for (const std::string& note : result.verdict.notes) message += "\n  " + note;
        if (!result.clean()) {
            // Longer than a failure message holds: the faults, then what led to them.
            std::fprintf(stderr, "%s\nwhat happened:\n", message.c_str());
            for (const std::string& step : result.steps) std::fprintf(stderr, "%s\n", step.c_str());
        }
        QVERIFY2(result.clean(), message.c_str());
        QVERIFY2(result.verdict.expected > leastOwed, message.c_str());
    }

    // A burst of alarms on the followed probe over a slow link; the user leaves it
    // while the window reads the burst. Every alarm of it is announced, once.
    void aBurstIsAnnouncedWholeWhenTheUserLeavesDuringItsRead_data() {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("leave");
        QTest::newRow("Probe Device 1.6 s after") << 1600 << "probe";
        QTest::newRow("Probe Device 2.4 s after") << 2400 << "probe";
        QTest::newRow("Summary 2.4 s after") << 2400 << "summary";
    }
    void aBurstIsAnnouncedWholeWhenTheUserLeavesDuringItsRead() {
        QFETCH(int, afterMs);
        QFETCH(QString, leave);
        FixedCase c;
        QVERIFY2(c.start(), c.error.c_str());
        JournaledProbe slow(4711, 3, 1);
        JournaledProbe other(815, 3, 2);
        WholeReads reads;
        ModelWindow window({slow.server.port(), other.server.port()}, reads);
        // In the summary, where every probe is asked at every poll.
        QVERIFY(c.contact(window, slow, 1));
        QVERIFY(c.contact(window, other, 2));

        sim::Faults slowLink;
        slowLink.delayMs = 150;  // the burst's read takes seconds
        slow.simulator.setFaults(slowLink);
        QSignalSpy ticked(&window.frame->view()->scheduler(), &PollScheduler::pollTicked);
        chooseInProbeDevice(*window.frame, 0);
        // The whole read of its log is over.
        QVERIFY(c.waitFor([&] { return !ticked.isEmpty() && reads.ended() == 1; }));
        const size_t before = slow.journal().size();
        for (uint16_t i = 0; i < 11; ++i) slow.log(17, static_cast<uint16_t>(130 + i));
        spin(afterMs);
        if (leave == "probe")
            chooseInProbeDevice(*window.frame, 1);
        else
            window.frame->action(cmd::ManageSummary)->trigger();

        const std::vector<Logged> journal = slow.journal();
        const std::vector<Logged> burst(journal.begin() + static_cast<std::ptrdiff_t>(before),
                                        journal.end());
        QCOMPARE(burst.size(), size_t(11));
        auto toldOnce = [&] {
            for (const Logged& l : burst)
                if (c.told(slow, l.key) == 0) return false;
            return true;
        };
        // Until every alarm of the burst is there, or far past the promise.
        c.waitFor(toldOnce, 2 * AlarmCenter::kOthersEveryMs + 10000);
        c.waitFor([] { return false; }, 2 * PollScheduler::kPollIntervalMs);  // a double comes
        std::string counts;
        bool once = true;
        for (const Logged& l : burst) {
            const int told = c.told(slow, l.key);
            counts += " " + std::to_string(told);
            once = once && told == 1;
        }
        QVERIFY2(once, ("times each alarm of the burst was announced:" + counts).c_str());
    }

    // A record logged in the second that the followed probe's whole read begins (just
    // after its rewind, in the second of the clock it read) is new to the window, as
    // any other: at the first contact, and when the probe was followed before.
    void aRecordOfTheSecondAWholeReadBeginsIsAnnounced_data() {
        QTest::addColumn<bool>("contactBefore");
        QTest::newRow("the whole read is the first contact") << false;
        QTest::newRow("in contact before") << true;
    }
    void aRecordOfTheSecondAWholeReadBeginsIsAnnounced() {
        QFETCH(bool, contactBefore);
        FixedCase c;
        QVERIFY2(c.start(), c.error.c_str());
        JournaledProbe probe(4711, 2000, 1);
        JournaledProbe other(815, 3, 2);
        sim::Faults slowLink;
        slowLink.delayMs = 2;  // the whole read takes seconds: the record is in it
        probe.simulator.setFaults(slowLink);
        WholeReads reads;
        ModelWindow window({probe.server.port(), other.server.port()}, reads);
        if (contactBefore) QVERIFY(c.contact(window, probe, 1));
        // The requests from now on, to see the whole read's rewind.
        const std::string requests = c.scratch.filePath(QStringLiteral("requests")).toStdString();
        QVERIFY(probe.simulator.recordTo(requests));
        std::atomic<bool> logged{false};
        std::atomic<bool> stop{false};
        std::thread atRewind([&] {
            const std::string rewind = std::to_string(opcode::RewindLog) + " ";
            while (!stop) {
                std::ifstream in(requests);
                for (std::string line; std::getline(in, line);)
                    if (line.rfind(rewind, 0) == 0) {
                        probe.log(18, 95);
                        logged = true;
                        return;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        chooseInProbeDevice(*window.frame, 0);
        const bool rewound = c.waitFor([&] { return logged.load(); });
        stop = true;
        atRewind.join();
        QVERIFY(rewound);
        const RecordKey record = probe.journal().back().key;
        c.waitFor([&] { return c.told(probe, record) > 0; },
                  2 * AlarmCenter::kOthersEveryMs + 10000);
        c.waitFor([] { return false; }, 2 * PollScheduler::kPollIntervalMs);
        QVERIFY2(reads.ended() >= 1, "no whole read");
        QCOMPARE(c.told(probe, record), 1);
    }
};

QTEST_MAIN(AlarmModelWindowTest)
#include "test_gui_alarm_model.moc"
