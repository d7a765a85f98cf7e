// Alarms of every probe reach the desktop: notifications through a recording
// notification service on a private session bus, the tray icon's state, and a
// program that keeps polling when there is no service at all.
#include <unistd.h>
#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>

#include "GuiTestSupport.h"
#include "SimLog.h"
#include "monitor/AlarmCenter.h"
#include "monitor/AlarmNotifier.h"
#include "monitor/CKerrovaView.h"
#include "monitor/TrayIcon.h"
#include "support/SimulatorFixture.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

constexpr uint32_t kMarch15 = 416673005;  // 2013-03-15 14:30:05 UTC in probe seconds

// A simulated probe with an old log that holds an alarm long over.
std::unique_ptr<SimulatorFixture> startProbe(int serial, const std::string& location) {
    sim::SimOptions options;
    options.initial.serialNumber = serial;
    options.initial.firmwareVersion = "3.10";
    options.initial.location = location;
    options.initial.log = {
        {kMarch15, 80, 0, 75}, {kMarch15 + 60, 17, 140, 75}, {kMarch15 + 120, 16, 120, 75}};
    return std::make_unique<SimulatorFixture>(options);
}

void logEvent(SimulatorFixture& probe, uint16_t code, uint16_t value) {
    probe.simulator.withState([&](sim::ProbeState& s) {
        s.log.push_back({sim::probeNow(s), code, value, 75});
    });
}

// Polls (as the timer would) until done() holds; false after a generous bound that
// only keeps a broken run from hanging.
template <typename Done>
bool pollUntil(Window& window, Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 120000) return false;
        window.frame->view()->scheduler().runTick();
        QTest::qWait(100);
    }
    return true;
}

}  // namespace

class AlarmsTest : public QObject {
    Q_OBJECT
  private:
    QString callsPath_;
    std::unique_ptr<QProcess> recorder_;

    QList<QJsonObject> calls() const {
        QList<QJsonObject> result;
        QFile file(callsPath_);
        if (!file.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
        return result;
    }

    bool startRecorder() {
        recorder_ = std::make_unique<QProcess>();
        recorder_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The Debian python, which has the packages of install-deps.sh.
        recorder_->start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KERROVA_GUI_TEST_DIR "/notification_recorder.py"), callsPath_});
        return recorder_->waitForReadyRead(30000) && recorder_->readLine().trimmed() == "ready";
    }

    void stopRecorder() {
        if (!recorder_) return;
        recorder_->kill();
        recorder_->waitForFinished();
        recorder_.reset();
        // The name leaves the bus with its owner.
        QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
        QElapsedTimer waited;
        waited.start();
        while (names->isServiceRegistered(AlarmNotifier::kService) && waited.elapsed() < 30000)
            QTest::qWait(20);
    }

    // A window following `followed` with both probes known; both positioned.
    static void positionBoth(Window& window, ProbeDevice* followed, ProbeDevice* other) {
        window.select(followed);
        AlarmWatch& watch = window.frame->alarmCenter()->watch();
        QVERIFY(pollUntil(window,
                          [&] { return watch.positioned(other) && watch.positioned(followed); }));
    }

  private slots:
    void initTestCase() {
        isolateSettings();
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus: run under dbus-run-session");
        callsPath_ =
            QDir::temp().filePath(QStringLiteral("kerrova-notify-%1.jsonl").arg(::getpid()));
        QFile::remove(callsPath_);
        QVERIFY(startRecorder());
    }

    void cleanupTestCase() {
        stopRecorder();
        QFile::remove(callsPath_);
    }

    void init() { QFile::remove(callsPath_); }

    void theMenuItemsStartAsTheyShould() {
        Window window;
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(alarms.notifyAction()->isChecked());
        QVERIFY(!alarms.keepInTrayAction()->isChecked());
        QCOMPARE(alarms.tray().mark(), TrayIcon::Mark::None);
    }

    void anAlarmOnAProbeNotFollowedGivesOneNotification() {
        auto followed = startProbe(4711, "Panel B");
        auto other = startProbe(815, "Pump room");
        Window window;
        ProbeDevice* a = window.addProbe(followed->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        positionBoth(window, a, b);
        QVERIFY(calls().isEmpty());  // first contact: neither the old log nor "answering"

        logEvent(*other, 17, 135);
        QVERIFY(pollUntil(window, [&] { return !calls().isEmpty(); }));
        for (int i = 0; i < 3; ++i) window.frame->view()->scheduler().runTick();
        QTest::qWait(200);
        const QList<QJsonObject> sent = calls();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["summary"].toString(), QString("Pump room (815): VOLTAGE HIGH ALARM"));
        QVERIFY2(
            sent[0]["body"].toString().endsWith("event=VOLTAGE HIGH ALARM 135Vac temperature=75F"),
            qPrintable(sent[0]["body"].toString()));
        QCOMPARE(sent[0]["urgency"].toInt(), 2);
        QCOMPARE(sent[0]["actions"].toVariant().toStringList(), QStringList({"show", "Show"}));
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QCOMPARE(alarms.tray().mark(), TrayIcon::Mark::Amber);
        QVERIFY2(alarms.tray().toolTip().contains("Pump room (815): alarm"),
                 qPrintable(alarms.tray().toolTip()));

        // "Show" brings the window up following that probe.
        QDBusMessage click =
            QDBusMessage::createMethodCall(AlarmNotifier::kService, AlarmNotifier::kPath,
                                           "org.kerrova.TestRecorder", "InvokeAction");
        click << uint(sent[0]["id"].toInt()) << QString("show");
        QDBusConnection::sessionBus().call(click);
        QVERIFY(QTest::qWaitFor([&] { return window.manager.current == b; }, 30000));

        // A probe that stops answering turns the mark red, urgently.
        other->simulator.setSilent(true);
        window.select(a);
        QVERIFY(pollUntil(window, [&] { return calls().size() >= 2; }));
        QCOMPARE(calls()[1]["summary"].toString(), QString("Pump room (815): stopped answering"));
        QCOMPARE(calls()[1]["urgency"].toInt(), 2);
        QCOMPARE(alarms.tray().mark(), TrayIcon::Mark::Red);
    }

    void fiveEventsGiveTwoNotifications() {
        auto probe = startProbe(4711, "Panel B");
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));

        logEvent(*probe, 66, 0);
        window.frame->view()->scheduler().runTick();
        for (uint16_t i = 0; i < 3; ++i) logEvent(*probe, 20, 140 + i);
        logEvent(*probe, 64, 0);
        QVERIFY(pollUntil(window, [&] { return calls().size() >= 2; }));
        window.frame->view()->scheduler().runTick();
        QTest::qWait(200);
        const QList<QJsonObject> sent = calls();
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0]["summary"].toString(), QString("Panel B (4711): POWER OFF"));
        QCOMPARE(sent[0]["urgency"].toInt(), 1);
        QCOMPARE(sent[1]["summary"].toString(), QString("Panel B (4711): 4 new events"));
        const QStringList body = sent[1]["body"].toString().split('\n');
        QCOMPARE(body.size(), 4);
        QVERIFY(body[0].contains("VOLTAGE HIGH PEAK 140Vac"));
        QVERIFY(body[3].contains("POWER ON"));
        QCOMPARE(sent[1]["urgency"].toInt(), 1);
        QCOMPARE(alarms.tray().mark(), TrayIcon::Mark::None);
    }

    void theMenuItemOffGivesNone() {
        auto probe = startProbe(4711, "Panel B");
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
        alarms.notifyAction()->trigger();
        QVERIFY(!alarms.notifyAction()->isChecked());
        {
            QSettings settings;
            settings.beginGroup(AlarmCenter::kSettingsGroup);
            QCOMPARE(settings.value(AlarmCenter::kNotifyKey).toBool(), false);
        }
        QSignalSpy delivered(&alarms, &AlarmCenter::delivered);
        logEvent(*probe, 18, 95);
        QVERIFY(pollUntil(window, [&] {
            for (const QList<QVariant>& d : delivered)
                if (d[0].toInt() > 0) return true;
            return false;
        }));
        QCOMPARE(alarms.tray().mark(), TrayIcon::Mark::Amber);
        QTest::qWait(200);
        QVERIFY(calls().isEmpty());
        QCOMPARE(alarms.notifier().sentCount(), 0);

        // The choice is kept for the next start.
        Window next;
        QVERIFY(!next.frame->alarmCenter()->notifyAction()->isChecked());
        next.frame->alarmCenter()->notifyAction()->trigger();
    }

    // Last: the service goes away for good.
    void withoutAServiceThePollsGoOn() {
        stopRecorder();
        auto probe = startProbe(4711, "Panel B");
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
        QSignalSpy ticked(&window.frame->view()->scheduler(), &PollScheduler::pollTicked);
        // What the program says on stderr meanwhile.
        const QString errPath = callsPath_ + ".err";
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        FILE* errFile = std::fopen(errPath.toLocal8Bit().constData(), "w");
        ::dup2(::fileno(errFile), 2);
        for (uint16_t i = 0; i < 3; ++i) {
            logEvent(*probe, 17, 135 + i);
            const int before = alarms.notifier().sentCount();
            QVERIFY(pollUntil(window, [&] { return alarms.notifier().sentCount() > before; }));
            QTest::qWait(AlarmNotifier::kGatherMs + 200);
        }
        QTest::qWait(500);  // the last call's error comes back
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        std::fclose(errFile);
        QFile err(errPath);
        QVERIFY(err.open(QIODevice::ReadOnly));
        const QByteArray said = err.readAll();
        QCOMPARE(said.count("alarms are not shown on the desktop"), 1);
        QFile::remove(errPath);
        QVERIFY(window.frame->view()->scheduler().runTick());
        QVERIFY(ticked.count() >= 4);
        QVERIFY(calls().isEmpty());
    }
};

QTEST_MAIN(AlarmsTest)
#include "test_gui_alarms.moc"
