// Alarms of every probe reach the desktop: notifications through a recording
// notification service on a private session bus, the tray icon's state, and a
// program that keeps polling when there is no service at all.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "GuiTestSupport.h"
#include "SimLog.h"
#include "monitor/AlarmCenter.h"
#include "monitor/AlarmNotifier.h"
#include "monitor/CKerrovaView.h"
#include "monitor/TrayIcon.h"
#include "protocol/Opcodes.h"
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

// A probe whose log holds `count` peaks and ends with a voltage alarm not yet over.
std::unique_ptr<SimulatorFixture> startProbeWithLongLog(int serial, const std::string& location,
                                                        int count) {
    sim::SimOptions options;
    options.initial.serialNumber = serial;
    options.initial.firmwareVersion = "3.10";
    options.initial.location = location;
    for (int i = 0; i < count; ++i)
        options.initial.log.push_back(
            {kMarch15 + 60 * static_cast<uint32_t>(i), 20, static_cast<uint16_t>(130 + i % 9), 75});
    options.initial.log.push_back({kMarch15 + 60 * static_cast<uint32_t>(count), 17, 141, 75});
    return std::make_unique<SimulatorFixture>(options);
}

// A voltage alarm of the device, as the watch would hand it on.
AlarmEvent alarmOf(const ProbeDevice* device, const std::string& location, int serial) {
    AlarmEvent event;
    event.device = device;
    event.serialNumber = serial;
    event.location = location;
    event.text = "VOLTAGE HIGH ALARM";
    event.urgent = true;
    return event;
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

// What the window announced, as it handed the events to the notifier.
struct Heard {
    explicit Heard(AlarmCenter& center) {
        QObject::connect(&center, &AlarmCenter::announced, &center,
                         [this](const std::vector<AlarmEvent>& announced) {
                             events.insert(events.end(), announced.begin(), announced.end());
                         });
    }
    // The values of the device's logged events, in the order announced.
    std::vector<int> values(const ProbeDevice* device, uint16_t code) const {
        std::vector<int> result;
        for (const AlarmEvent& e : events)
            if (e.device == device && e.kind == AlarmEvent::Kind::Logged &&
                e.record.eventCode == code)
                result.push_back(e.record.value);
        return result;
    }
    std::vector<std::string> texts(const ProbeDevice* device) const {
        std::vector<std::string> result;
        for (const AlarmEvent& e : events)
            if (e.device == device) result.push_back(e.text);
        return result;
    }
    std::vector<AlarmEvent> events;
};

std::vector<int> counting(int from, int count) {
    std::vector<int> result;
    for (int i = 0; i < count; ++i) result.push_back(from + i);
    return result;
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

    static void invokeShow(uint id) {
        QDBusMessage click =
            QDBusMessage::createMethodCall(AlarmNotifier::kService, AlarmNotifier::kPath,
                                           "org.kerrova.TestRecorder", "InvokeAction");
        click << id << QString("show");
        QDBusConnection::sessionBus().call(click);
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

    // The window closes while events wait to be gathered into one notification: they
    // go out as it closes, not with it.
    void closingTheWindowSendsWhatWasGathered() {
        auto probe = startProbe(4711, "Panel B");
        {
            Window window;
            ProbeDevice* device = window.addProbe(probe->server.port());
            AlarmCenter& alarms = *window.frame->alarmCenter();
            QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
            logEvent(*probe, 17, 131);
            QVERIFY(pollUntil(window, [&] { return calls().size() == 1; }));
            for (uint16_t i = 0; i < 3; ++i) logEvent(*probe, 20, 140 + i);
            window.frame->view()->scheduler().runTick();
        }
        QVERIFY(QTest::qWaitFor([&] { return calls().size() == 2; }, 30000));
        QCOMPARE(calls()[1]["summary"].toString(), QString("Panel B (4711): 3 new events"));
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

    // The tray's mark and tooltip after a series of looks at probe P (and Q). In a
    // step, per probe: o answers, no alarm; a answers, alarm active; s the watch is
    // reading its log (its alarm state not known); d does not answer; - not listed.
    void theTrayNeverSaysNoAlarmWhileItCannotKnow_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("mark");
        QTest::addColumn<QStringList>("lines");
        const auto row = [](const char* name, QStringList steps, TrayIcon::Mark mark,
                            QStringList lines) {
            QTest::newRow(name) << steps << int(mark) << lines;
        };
        using M = TrayIcon::Mark;
        row("first contact", {"s-"}, M::Grey, {"P: reading its log"});
        row("first contact over, no alarm", {"s-", "o-"}, M::None, {});
        row("first contact over, alarm", {"s-", "a-"}, M::Amber, {"P: alarm"});
        row("alarm kept while the place is found again", {"a-", "s-", "s-"}, M::Amber,
            {"P: alarm"});
        row("alarm over once the place is found", {"a-", "s-", "o-"}, M::None, {});
        row("no alarm is no longer known while the place is found", {"o-", "s-"}, M::Grey,
            {"P: reading its log"});
        row("alarm kept through an outage and the search after it", {"a-", "d-", "s-"}, M::Amber,
            {"P: alarm"});
        row("outage", {"a-", "d-"}, M::Red, {"P: not answering"});
        row("a probe removed is forgotten", {"a-", "--", "s-"}, M::Grey, {"P: reading its log"});
        row("a log being read outranks a probe without alarm", {"so"}, M::Grey,
            {"P: reading its log"});
        row("two probes", {"aa", "sa"}, M::Amber, {"P: alarm", "Q: alarm"});
        row("a probe not answering outranks all", {"as", "sd"}, M::Red,
            {"P: alarm", "Q: not answering"});
    }

    void theTrayNeverSaysNoAlarmWhileItCannotKnow() {
        QFETCH(QStringList, steps);
        QFETCH(int, mark);
        QFETCH(QStringList, lines);
        // Only the pointers' identity counts.
        const std::array<char, 2> devices{};
        TrayIcon tray({[] {}, [] {}, [] {}});
        for (const QString& step : steps) {
            std::vector<ProbeLook> looks;
            for (int i = 0; i < 2; ++i) {
                const char state = step.at(i).toLatin1();
                if (state == '-') continue;
                ProbeLook look;
                look.device = reinterpret_cast<const ProbeDevice*>(&devices[i]);
                look.name = i == 0 ? "P" : "Q";
                look.notAnswering = state == 'd';
                look.settling = state == 's';
                // What the watch has counted so far; while it reads, that says nothing.
                look.alarmActive = state == 'a';
                looks.push_back(look);
            }
            tray.update(looks);
        }
        QCOMPARE(int(tray.mark()), mark);
        QCOMPARE(tray.toolTip(), (QStringList{"Kerrova"} + lines).join('\n'));
    }

    // The first contact with a long log that ends in an alarm: the tray shows the log
    // being read, then the alarm, never "no alarm" between.
    void aFirstContactWithALongLogNeverShowsNoAlarm() {
        auto followed = startProbe(4711, "Panel B");
        auto other = startProbeWithLongLog(815, "Pump room", 1000);
        Window window;
        ProbeDevice* a = window.addProbe(followed->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QList<TrayIcon::Mark> marks;
        QStringList tips;
        connect(&alarms, &AlarmCenter::delivered, this, [&] {
            marks.append(alarms.tray().mark());
            tips.append(alarms.tray().toolTip());
        });
        window.select(a);
        QVERIFY(pollUntil(window, [&] {
            return alarms.watch().positioned(a) && alarms.watch().positioned(b) &&
                   alarms.tray().mark() == TrayIcon::Mark::Amber;
        }));
        QVERIFY(!marks.isEmpty());
        for (int i = 0; i < marks.size(); ++i)
            QVERIFY2(marks[i] != TrayIcon::Mark::None,
                     qPrintable(QString("poll %1: %2").arg(i).arg(tips[i])));
        QVERIFY2(alarms.tray().toolTip().contains("Pump room (815): alarm"),
                 qPrintable(alarms.tray().toolTip()));
        QVERIFY(calls().isEmpty());  // the old log is not announced
    }

    // The followed probe's first read of a long log on a slow link lasts a minute; an
    // alarm on another probe meanwhile reaches the desktop while that read goes on.
    void anotherProbesAlarmDoesNotWaitForALongFollowedRead() {
        auto slow = startProbeWithLongLog(4711, "Panel B", 3000);
        auto other = startProbe(815, "Pump room");
        Window window;
        ProbeDevice* a = window.addProbe(slow->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        AlarmCenter& alarms = *window.frame->alarmCenter();
        PollScheduler& scheduler = window.frame->view()->scheduler();
        window.select(b);
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(b); }));

        sim::Faults slowLink;
        slowLink.delayMs = 20;  // 3000 records: a minute of reading
        slow->simulator.setFaults(slowLink);
        window.select(a);
        scheduler.pollTick();
        QVERIFY(scheduler.tickRunning());
        logEvent(*other, 17, 135);
        // Not a time limit: the end of the followed read is the one that counts.
        QVERIFY(QTest::qWaitFor([&] { return !calls().isEmpty() || !scheduler.tickRunning(); },
                                240000));
        QVERIFY2(scheduler.tickRunning(), "the alarm waited for the followed probe's read");
        const QList<QJsonObject> sent = calls();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["summary"].toString(), QString("Pump room (815): VOLTAGE HIGH ALARM"));
    }

    // The window starts following a probe with a long log: an alarm logged while that
    // first read runs is announced once it ends; the log's old records never are.
    void anAlarmLoggedDuringTheFollowedProbesFirstReadIsAnnounced() {
        auto probe = startProbeWithLongLog(4711, "Panel B", 2000);
        sim::Faults slowLink;
        slowLink.delayMs = 3;  // 2000 records: several seconds of reading
        probe->simulator.setFaults(slowLink);
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        window.select(device);
        AlarmCenter& alarms = *window.frame->alarmCenter();
        PollScheduler& scheduler = window.frame->view()->scheduler();
        scheduler.pollTick();
        QVERIFY(scheduler.tickRunning());
        // In a later second of the probe's clock than the read's start.
        QTest::qWait(1100);
        QVERIFY(scheduler.tickRunning());
        logEvent(*probe, 18, 95);  // VOLTAGE LOW ALARM
        QVERIFY(QTest::qWaitFor([&] { return !scheduler.tickRunning(); }, 240000));
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
        for (int i = 0; i < 2; ++i) scheduler.runTick();
        QTest::qWait(200);
        const QList<QJsonObject> sent = calls();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0]["summary"].toString(), QString("Panel B (4711): VOLTAGE LOW ALARM"));
    }

    // The followed probe's new records are being read on a slow link when the user
    // shows another probe: what was read is announced, and the rest after it.
    void aSwitchWhileTheFollowedProbesRecordsAreReadLosesNone() {
        auto followed = startProbe(4711, "Panel B");
        auto other = startProbe(815, "Pump room");
        Window window;
        ProbeDevice* a = window.addProbe(followed->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        positionBoth(window, a, b);
        Heard heard(*window.frame->alarmCenter());
        sim::Faults slowLink;
        slowLink.delayMs = 40;
        followed->simulator.setFaults(slowLink);
        for (int i = 0; i < 11; ++i) logEvent(*followed, 17, static_cast<uint16_t>(130 + i));
        PollScheduler& scheduler = window.frame->view()->scheduler();
        const long before = followed->simulator.requestCount();
        scheduler.pollTick();
        QVERIFY(QTest::qWaitFor(
            [&] { return followed->simulator.requestCount() >= before + 6; }, 30000));
        window.frame->alarmCenter()->showProbe(b);
        followed->simulator.setFaults({});
        QVERIFY(pollUntil(window, [&] { return heard.values(a, 17).size() >= 11; }));
        for (int i = 0; i < 3; ++i) scheduler.runTick();
        QTest::qWait(200);
        QCOMPARE(heard.values(a, 17), counting(130, 11));
        QCOMPARE(window.manager.current, b);
    }

    // The followed probe restarts with its read position back at the start, with no
    // poll missed: only its power cycle is new.
    void aRestartOfTheFollowedProbeAnnouncesOnlyThePowerCycle() {
        auto probe = startProbe(4711, "Panel B");
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        window.select(device);
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
        Heard heard(alarms);
        probe->simulator.restart(false);
        for (int i = 0; i < 4; ++i) window.frame->view()->scheduler().runTick();
        QTest::qWait(200);
        QCOMPARE(heard.texts(device), std::vector<std::string>({"POWER OFF", "POWER ON"}));
    }

    // Another probe answers at the followed probe's address, with no outage between:
    // its old log is not announced, its events carry its own serial number, and the
    // window shows its header.
    void anotherProbeAtTheFollowedAddressIsAFirstContact() {
        auto probe = startProbe(4711, "Panel B");
        Window window;
        ProbeDevice* device = window.addProbe(probe->server.port());
        window.select(device);
        AlarmCenter& alarms = *window.frame->alarmCenter();
        QVERIFY(pollUntil(window, [&] { return alarms.watch().positioned(device); }));
        Heard heard(alarms);
        probe->simulator.replace(815, 2020);
        for (int i = 0; i < 3; ++i) window.frame->view()->scheduler().runTick();
        QTest::qWait(200);
        QCOMPARE(heard.texts(device), std::vector<std::string>{});
        logEvent(*probe, 17, 150);
        QVERIFY(pollUntil(window, [&] { return !heard.events.empty(); }));
        QCOMPARE(heard.texts(device), std::vector<std::string>{"VOLTAGE HIGH ALARM"});
        QCOMPARE(heard.events[0].serialNumber, 815);
        auto lines = window.doc->lockLines();
        QVERIFY(window.doc->lines.size() > 2);
        QVERIFY2(std::string(window.doc->lines[1]).find("S/N: 815") != std::string::npos,
                 std::string(window.doc->lines[1]).c_str());
    }

    // The followed probe's first whole read, cut by a switch to another probe: the
    // watch goes on with it where it stopped, and what was logged meanwhile is
    // announced; no other program is said to read the log.
    void aFirstReadCutByASwitchLosesNothingAndBlamesNoOtherReader() {
        auto followed = startProbeWithLongLog(4711, "Panel B", 2000);
        auto other = startProbe(815, "Pump room");
        sim::Faults slowLink;
        slowLink.delayMs = 2;
        followed->simulator.setFaults(slowLink);
        Window window;
        ProbeDevice* a = window.addProbe(followed->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        Heard heard(*window.frame->alarmCenter());
        window.select(a);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        scheduler.pollTick();
        QVERIFY(QTest::qWaitFor([&] { return followed->simulator.requestCount() > 600; }, 60000));
        logEvent(*followed, 18, 95);
        window.frame->alarmCenter()->showProbe(b);
        logEvent(*followed, 17, 140);
        AlarmWatch& watch = window.frame->alarmCenter()->watch();
        QVERIFY(pollUntil(window, [&] { return watch.positioned(a) && watch.positioned(b); }));
        for (int i = 0; i < 3; ++i) scheduler.runTick();
        QTest::qWait(200);
        QCOMPARE(heard.texts(a),
                 std::vector<std::string>({"VOLTAGE LOW ALARM", "VOLTAGE HIGH ALARM"}));
    }

    // A record logged in the very second the followed probe's whole read begins is
    // new: the read begins as the probe's clock turns to its next second.
    void aRecordOfTheSecondTheFirstReadBeginsIsAnnounced() {
        sim::SimOptions options = SimulatorFixture::recorded();
        options.initial.serialNumber = 4711;
        options.initial.location = "Panel B";
        options.initial.log = {{kMarch15, 80, 0, 75}, {kMarch15 + 60, 17, 140, 75}};
        options.faults.delayMs = 20;
        SimulatorFixture probe(options);
        Window window;
        ProbeDevice* device = window.addProbe(probe.server.port());
        Heard heard(*window.frame->alarmCenter());
        window.select(device);
        PollScheduler& scheduler = window.frame->view()->scheduler();
        scheduler.pollTick();
        auto rewound = [&] {
            for (const Frame& request : probe.simulator.received())
                if (request[kOpcodeByte] == opcode::RewindLog) return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor(rewound, 30000));
        logEvent(probe, 33, 612);
        AlarmWatch& watch = window.frame->alarmCenter()->watch();
        QVERIFY(pollUntil(window, [&] { return watch.positioned(device); }));
        for (int i = 0; i < 2; ++i) scheduler.runTick();
        QTest::qWait(200);
        QCOMPARE(heard.texts(device), std::vector<std::string>{"FREQUENCY HIGH ALARM"});
    }


    // The service restarts and numbers its notifications from 1 again: an id of the
    // old instance's means nothing, and Show on the new instance's works.
    void showWorksAfterTheServiceRestarted() {
        auto followed = startProbe(4711, "Panel B");
        auto other = startProbe(815, "Pump room");
        Window window;
        ProbeDevice* a = window.addProbe(followed->server.port());
        ProbeDevice* b = window.addProbe(other->server.port());
        window.select(a);
        AlarmNotifier& notifier = window.frame->alarmCenter()->notifier();
        QSignalSpy shows(&notifier, &AlarmNotifier::showRequested);
        // An instance of the service that has given no ids yet.
        stopRecorder();
        QVERIFY(startRecorder());

        notifier.notify({alarmOf(a, "Panel B", 4711)});
        QVERIFY(QTest::qWaitFor([&] { return calls().size() == 1; }, 30000));
        QCOMPARE(calls()[0]["id"].toInt(), 1);
        QCOMPARE(calls()[0]["summary"].toString(), QString("Panel B (4711): VOLTAGE HIGH ALARM"));

        stopRecorder();
        QFile::remove(callsPath_);
        QVERIFY(startRecorder());
        // Another program's notification takes id 1 of the new instance.
        QDBusMessage foreign = QDBusMessage::createMethodCall(
            AlarmNotifier::kService, AlarmNotifier::kPath, AlarmNotifier::kService, "Notify");
        foreign << QString("other") << uint(0) << QString() << QString("Mail") << QString("new")
                << QStringList{"show", "Show"} << QVariantMap() << int(-1);
        QDBusMessage answer = QDBusConnection::sessionBus().call(foreign);
        QCOMPARE(answer.arguments().value(0).toUInt(), 1u);

        notifier.notify({alarmOf(b, "Pump room", 815)});
        QVERIFY(QTest::qWaitFor([&] { return calls().size() == 2; }, 30000));
        QCOMPARE(calls()[1]["summary"].toString(), QString("Pump room (815): VOLTAGE HIGH ALARM"));
        QCOMPARE(calls()[1]["id"].toInt(), 2);

        invokeShow(1);  // the other program's: opens nothing
        invokeShow(2);
        QVERIFY(QTest::qWaitFor([&] { return !shows.isEmpty(); }, 30000));
        QTest::qWait(200);
        QCOMPARE(shows.size(), 1);
        QCOMPARE(shows[0][0].value<const ProbeDevice*>(), b);
        QVERIFY(QTest::qWaitFor([&] { return window.manager.current == b; }, 30000));
    }

    // Many probes' notifications at once reach the service in the order they came.
    void notificationsGoOutInOrder() {
        AlarmNotifier notifier;
        const std::array<char, 12> devices{};
        std::vector<AlarmEvent> events;
        QStringList expected;
        for (size_t i = 0; i < devices.size(); ++i) {
            const std::string location = "Room " + std::to_string(i);
            events.push_back(alarmOf(reinterpret_cast<const ProbeDevice*>(&devices[i]), location,
                                     100 + static_cast<int>(i)));
            expected.append(QString::fromStdString(events.back().probeName()) +
                            ": VOLTAGE HIGH ALARM");
        }
        notifier.notify(events);
        QVERIFY(QTest::qWaitFor([&] { return calls().size() == expected.size(); }, 30000));
        QStringList summaries;
        for (const QJsonObject& call : calls()) summaries.append(call["summary"].toString());
        QCOMPARE(summaries, expected);
        QCOMPARE(notifier.bus(), AlarmNotifier::Bus::Connected);
    }

    // A session bus that takes the connection and never answers: the window's event
    // loop goes on while the notifier connects, the notifier gives up when the bus goes
    // away, and one that is closed meanwhile does not wait for the bus either.
    void aBusThatDoesNotAnswerHoldsNoWindow() {
        const QByteArray path = QDir::temp()
                                    .filePath(QStringLiteral("kerrova-mute-bus-%1").arg(::getpid()))
                                    .toLocal8Bit();
        ::unlink(path.constData());
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        QVERIFY(server >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        QVERIFY(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(::listen(server, 4) == 0);
        int client = -1;
        const auto cleanup = qScopeGuard([&] {
            if (client >= 0) ::close(client);
            ::close(server);
            ::unlink(path.constData());
        });
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start();
        const std::array<char, 2> devices{};
        const auto alarm = [&](size_t i) {
            return std::vector<AlarmEvent>{
                alarmOf(reinterpret_cast<const ProbeDevice*>(&devices[i]), "Panel B", 4711)};
        };
        // A notifier whose first notification has reached the mute bus, which the bus
        // library now waits on.
        const auto connecting = [&] {
            const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
            auto notifier = std::make_unique<AlarmNotifier>();
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
            notifier->notify(alarm(0));
            if (notifier->bus() != AlarmNotifier::Bus::Connecting) return decltype(notifier)();
            char said[256];
            if (!QTest::qWaitFor(
                    [&] {
                        return (client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
                    },
                    30000) ||
                !QTest::qWaitFor(
                    [&] { return ::recv(client, said, sizeof said, MSG_DONTWAIT) > 0; }, 30000))
                return decltype(notifier)();
            return notifier;
        };

        auto notifier = connecting();
        QVERIFY(notifier);
        QSignalSpy settled(notifier.get(), &AlarmNotifier::busSettled);
        const int before = ticks;
        QVERIFY(QTest::qWaitFor([&] { return ticks >= before + 20; }, 60000));
        // Those ticks ran while the connection was still waiting for the bus.
        QVERIFY(settled.isEmpty());
        QCOMPARE(notifier->bus(), AlarmNotifier::Bus::Connecting);

        // The bus goes away: the notifier gives up, the next notification goes nowhere.
        ::close(client);
        client = -1;
        QVERIFY(settled.wait(60000) || !settled.isEmpty());
        QCOMPARE(notifier->bus(), AlarmNotifier::Bus::Unavailable);
        notifier->notify(alarm(1));
        QCOMPARE(notifier->sentCount(), 2);
        notifier.reset();

        // Closed while connecting, it leaves its thread to end once the bus lets go.
        notifier = connecting();
        QVERIFY(notifier);
        std::promise<void> closed;
        std::atomic<bool> unstuck{false};
        // Only keeps a broken run from waiting for ever.
        std::thread rescue([&, done = closed.get_future()] {
            if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
            unstuck = true;
            ::shutdown(client, SHUT_RDWR);
        });
        notifier.reset();
        closed.set_value();
        rescue.join();
        QVERIFY(!unstuck);
        char said[1];
        QCOMPARE(::recv(client, said, sizeof said, MSG_DONTWAIT), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);  // the bus library still waits on it
        ::close(client);
        client = -1;
        QTest::qWait(200);
        QVERIFY(calls().isEmpty());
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
