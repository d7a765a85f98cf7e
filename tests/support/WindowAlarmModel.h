#pragma once

// The alarms as a user of the window meets them, against the simulators' journals:
// the window itself (offscreen, its own poll timer, scheduler, alarm center and
// notifier) follows three simulated probes that go through the schedule of
// ProbeFleet, while a simulated user chooses a probe in Probe Device, goes to the
// summary and back, clicks Show on a notification, and closes the window and opens
// it again. The notifications reach a recording notification service on a private
// session bus of the model's own; their events are held against what the probes
// logged. Shared by the window's model test and bench_alarms --window.

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "monitor/AlarmCenter.h"
#include "monitor/AlarmNotifier.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogProbe.h"
#include "monitor/PollScheduler.h"
#include "monitor/TrayIcon.h"
#include "protocol/LogFormat.h"
#include "protocol/Opcodes.h"
#include "resources/CommandIds.h"
#include "support/AlarmModel.h"

namespace kerrova::model {

// Runs the window's event loop for ms milliseconds: its timers and queued work go on.
inline void spin(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// A session bus of the model's own with the recording notification service on it;
// the program's notifier finds it through DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
  public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.kill();
            recorder_.waitForFinished();
        }
        if (connected_) QDBusConnection::disconnectFromBus(kConnection);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
        if (hadAddress_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Starts the bus and the recorder, which appends each notification to callsPath.
    bool start(const QString& recorderScript, const QString& callsPath, std::string& error) {
        hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        savedAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // Its word on limits it may not raise here is no news.
        daemon_.setStandardErrorFile(QProcess::nullDevice());
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForReadyRead(30000)) {
            error = "dbus-daemon did not start";
            return false;
        }
        const QString address = QString::fromLatin1(daemon_.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
        recorder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The Debian python, which has the packages of install-deps.sh.
        recorder_.start(QStringLiteral("/usr/bin/python3"), {recorderScript, callsPath});
        if (!recorder_.waitForReadyRead(30000) || recorder_.readLine().trimmed() != "ready") {
            error = "the recording notification service did not start";
            return false;
        }
        bus_ = QDBusConnection::connectToBus(address, kConnection);
        connected_ = true;
        if (!bus_.isConnected()) {
            error = "no connection to the private bus";
            return false;
        }
        return true;
    }

    // The user's click on a notification's Show.
    void clickShow(uint id) {
        QDBusMessage click = QDBusMessage::createMethodCall(
            AlarmNotifier::kService, AlarmNotifier::kPath,
            QStringLiteral("org.kerrova.TestRecorder"), QStringLiteral("InvokeAction"));
        click << id << QString::fromLatin1(AlarmNotifier::kShowAction);
        bus_.call(click);
    }

  private:
    static constexpr const char* kConnection = "kerrova-alarm-model";
    QProcess daemon_;
    QProcess recorder_;
    QDBusConnection bus_{QString()};
    bool connected_ = false;
    bool hadAddress_ = false;
    QByteArray savedAddress_;
};

// The log line of a record the probe logged, as a notification shows it.
inline std::string lineOf(JournaledProbe& probe, const RecordKey& key) {
    const std::string firmware =
        probe.simulator.withState([](sim::ProbeState& s) { return s.firmwareVersion; });
    LogRecord record;
    record.timeStamp = std::get<1>(key);
    record.eventCode = std::get<2>(key);
    record.value = std::get<3>(key);
    record.temperature = std::get<4>(key);
    std::string line;
    formatLogRecord(firmware, deviceIntf(probe.device.get()), false, record, line);
    return line;
}

// One notification as the service recorded it, and when the model saw it.
struct Notification {
    uint id = 0;
    std::string probe;  // "LOCATION (S/N)", empty when not named so
    int64_t serial = -1;
    std::string text;  // what follows the probe's name in the summary
    std::vector<std::string> lines;
    int64_t atMs = 0;
};

// Reads the recorder's file as it grows.
class NotificationLog {
  public:
    explicit NotificationLog(QString path) : path_(std::move(path)) {}

    std::vector<Notification> take() {
        std::vector<Notification> found;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset_)) return found;
        const QByteArray more = file.readAll();
        offset_ += more.size();
        pending_ += more;
        const int64_t now = nowMs();
        for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
            const QJsonObject call = QJsonDocument::fromJson(pending_.left(end)).object();
            pending_.remove(0, end + 1);
            Notification n;
            n.id = static_cast<uint>(call[QStringLiteral("id")].toInt());
            n.atMs = now;
            const std::string summary = call[QStringLiteral("summary")].toString().toStdString();
            static const std::regex named(R"(^(.* \((\d+)\)): (.*)$)");
            std::smatch m;
            if (std::regex_match(summary, m, named)) {
                n.probe = m[1];
                n.serial = std::stoll(m[2]);
                n.text = m[3];
            } else {
                n.text = summary;
            }
            for (const QString& line :
                 call[QStringLiteral("body")].toString().split(QLatin1Char('\n')))
                n.lines.push_back(line.toStdString());
            found.push_back(std::move(n));
        }
        return found;
    }

  private:
    QString path_;
    qint64 offset_ = 0;
    QByteArray pending_;
};

// The document's whole reads of the followed probe's log (the ones that show the busy
// cursor), with the probe each read.
class WholeReads : public BusyIndicator {
  public:
    ~WholeReads() override = default;

  public:
    struct Span {
        int probe = -1;
        int64_t fromMs = 0;
        int64_t toMs = 0;
    };
    void setProbes(std::map<const ProbeDevice*, int> probes) {
        std::lock_guard lock(mutex_);
        probes_ = std::move(probes);
    }
    // On the poll worker, which holds the followed device for the read.
    void showBusy() override {
        std::lock_guard lock(mutex_);
        auto it = probes_.find(DeviceManager::instance().current);
        open_ = {it == probes_.end() ? -1 : it->second, nowMs(), 0};
    }
    void hideBusy() override {
        std::lock_guard lock(mutex_);
        open_.toMs = nowMs();
        spans_.push_back(open_);
        open_ = {};
    }
    // Whole reads that have ended.
    size_t ended() {
        std::lock_guard lock(mutex_);
        return spans_.size();
    }
    std::vector<Span> spans() {
        std::lock_guard lock(mutex_);
        std::vector<Span> all = spans_;
        if (open_.probe >= 0) all.push_back({open_.probe, open_.fromMs, nowMs()});
        return all;
    }

  private:
    std::mutex mutex_;
    std::map<const ProbeDevice*, int> probes_;
    Span open_;
    std::vector<Span> spans_;
};

// The window on a fresh folder, with the probes' devices, polling by its own timer.
struct ModelWindow {
    ModelWindow(const std::vector<uint16_t>& ports, WholeReads& reads) {
        doc = std::make_unique<CKerrovaDoc>(manager, dir.path().toStdString());
        frame = std::make_unique<CMainFrame>(*doc);
        doc->setBusyIndicator(&reads);
        std::map<const ProbeDevice*, int> known;
        for (uint16_t port : ports) {
            ProbeDevice* device =
                manager.addDevice(createNetworkDevice(ProbeModel::Net, 0x7F000001, port));
            known[device] = static_cast<int>(devices.size());
            devices.push_back(device);
        }
        reads.setProbes(known);
        frame->updateProbeMenu();
        frame->resize(800, 600);
        frame->show();
        frame->view()->initialUpdate();
    }
    ~ModelWindow() {
        frame->close();
        frame.reset();
        doc.reset();
        manager.current = nullptr;
        while (manager.count() > 0) manager.removeDeviceAt(0);
        manager.listChanged = false;
    }
    // The probe followed: -1 in the summary.
    int followed() const {
        for (size_t i = 0; i < devices.size(); ++i)
            if (manager.current == devices[i]) return static_cast<int>(i);
        return -1;
    }

    QTemporaryDir dir;
    DeviceManager& manager = DeviceManager::instance();
    std::unique_ptr<CKerrovaDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    std::vector<ProbeDevice*> devices;
};

// Manage > Probe Device, the device at position k chosen in its list and OK clicked.
inline void chooseInProbeDevice(CMainFrame& frame, int k) {
    auto* handler = new QTimer(qApp);
    QObject::connect(handler, &QTimer::timeout, handler, [handler, k] {
        auto* dialog = qobject_cast<DialogProbe*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        handler->stop();
        handler->deleteLater();
        dialog->deviceList()->setCurrentIndex(k);
        dialog->accept();
    });
    handler->start(10);
    frame.action(cmd::ManageProbeDevice)->trigger();
}

struct WindowModelOptions {
    uint32_t seed = 1;
    double seconds = 60;
    std::FILE* trace = nullptr;  // the schedule and the user's steps as they go
    QString recorderScript;      // notification_recorder.py
    // The user's pace: a step every so many milliseconds at most.
    int userStepMs = 9000;
    bool closeAndReopen = true;
};

// The extra a window's notification may take: the notifier gathers a probe's
// events for kGatherMs, and what the model sees of the service's file comes a
// little after.
constexpr int64_t kNotifyMs = AlarmNotifier::kGatherMs + 1500;

// What the user did, in time: the probe followed (-1 the summary, -2 the window closed).
struct Modes {
    std::vector<std::pair<int64_t, int>> changes;
    void note(int64_t at, int mode) {
        if (changes.empty() || changes.back().second != mode) changes.push_back({at, mode});
    }
    // Whether, at some time in [from, to], probe i was asked only as one beside the
    // followed one (kOthersEveryMs apart).
    bool besideIn(int i, int64_t from, int64_t to) const {
        int mode = -1;
        for (const auto& [at, m] : changes) {
            if (at > to) break;
            if (at <= from) {
                mode = m;
                continue;
            }
            if (mode >= 0 && mode != i) return true;
            mode = m;
        }
        return mode >= 0 && mode != i;
    }
};

// The promise: two polls of that probe after the record was logged, plus what a poll
// may read and the notification's own wait.
inline int64_t windowBound(const Modes& modes, int probe, int64_t loggedMs) {
    const int64_t near =
        2 * PollScheduler::kPollIntervalMs + AlarmWatch::kSettleMsPerPoll + kNotifyMs;
    const int64_t far = 2 * AlarmCenter::kOthersEveryMs + AlarmWatch::kSettleMsPerPoll + kNotifyMs;
    return modes.besideIn(probe, loggedMs, loggedMs + near) ? far : near;
}

struct WindowVerdict {
    Verdict verdict;
    long falseOtherReader = 0;  // "another program reads this probe's log", said when none does
    bool harnessFailed = false;
    std::string harnessError;
    std::vector<std::string> steps;  // the schedule and the user's steps, timed as the notes
    bool clean() const { return !harnessFailed && verdict.clean() && falseOtherReader == 0; }
};

inline WindowVerdict runWindowAlarmModel(const WindowModelOptions& options) {
    WindowVerdict result;
    std::vector<std::string> said;
    auto say = [&](const std::string& text) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%8.1f ", nowMs() / 1000.0);
        said.push_back(stamp + text);
        if (options.trace != nullptr) {
            std::fprintf(options.trace, "%s\n", said.back().c_str());
            std::fflush(options.trace);
        }
    };
    QTemporaryDir scratch;
    const QString callsPath = scratch.filePath(QStringLiteral("notifications.jsonl"));
    PrivateBus bus;
    if (!bus.start(options.recorderScript, callsPath, result.harnessError)) {
        result.harnessFailed = true;
        return result;
    }
    NotificationLog log(callsPath);

    ProbeFleet fleet(options.seed, say);
    constexpr int kProbes = ProbeFleet::kProbes;
    std::mt19937 user(options.seed * 7919 + 1);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(user) < p; };
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(user);
    };
    std::vector<uint16_t> ports;
    for (auto& p : fleet.probes) ports.push_back(p->server.port());

    // Per probe: the serial number asked since its first contact became due, and since when.
    auto identities = [&](int i) {
        return fleet.probes[i]->simulator.requestCount(opcode::GetSerialNumber);
    };
    std::array<long, kProbes> contactCount{};
    std::array<int64_t, kProbes> contactSeenMs{};
    std::array<int64_t, kProbes> contactMadeMs{};
    auto awaitAll = [&] {
        std::lock_guard lock(fleet.mutex);
        for (int i = 0; i < kProbes; ++i) {
            fleet.awaitContact(i);
            contactCount[i] = identities(i);
            contactSeenMs[i] = -1;
        }
    };
    awaitAll();
    fleet.firstContactGoingOn = [&](int i) {
        const int64_t now = nowMs();
        std::lock_guard lock(fleet.mutex);
        if (fleet.plans[i].waitingContact) return contactSeenMs[i] >= 0;
        return now - contactMadeMs[i] < 3000;
    };

    WholeReads reads;
    Modes modes;
    std::vector<int64_t> closes;
    std::array<std::vector<Excused>, kProbes> settling;  // the tray said "reading its log"
    std::array<int64_t, kProbes> settlingFrom{};
    settlingFrom.fill(-1);
    std::vector<Notification> notifications;
    qApp->setQuitOnLastWindowClosed(false);
    std::unique_ptr<ModelWindow> window;
    int64_t reopenAtMs = -1;
    int64_t nextUserMs = nowMs() + between(1000, options.userStepMs);
    const int64_t start = nowMs();
    const int64_t end = start + static_cast<int64_t>(options.seconds * 1000);
    int64_t nextFleetMs = start;

    // What is logged from the first contact on is owed: once the program has asked
    // the probe's serial number since it came (every poll does, first) and, after a
    // poll of the window's watch, the watch reads its log as a first contact that has
    // read the probe's clock, or has found its place in the log of that serial number.
    auto checkContacts = [&] {
        if (window == nullptr) return;
        const int64_t now = nowMs();
        const AlarmWatch& watch = window->frame->alarmCenter()->watch();
        const std::vector<ProbeLook> looks = watch.looks(window->devices);
        std::lock_guard lock(fleet.mutex);
        for (int i = 0; i < kProbes; ++i) {
            ProbeFleet::Plan& plan = fleet.plans[i];
            if (!plan.waitingContact) continue;
            if (identities(i) > contactCount[i] && contactSeenMs[i] < 0) contactSeenMs[i] = now;
            if (contactSeenMs[i] < 0) continue;
            const std::string named = "(" + std::to_string(plan.serial) + ")";
            const bool positioned = watch.positioned(window->devices[i]);
            const std::string& name = looks[i].name;
            // Its moment is when the probe's clock turned: what was logged before,
            // the serial number asked already, is the old log.
            const bool contacting = looks[i].settling && !positioned &&
                                    window->devices[i]->place.look().contactClockTaken;
            const bool contacted =
                positioned && name.size() >= named.size() &&
                name.compare(name.size() - named.size(), named.size(), named) == 0;
            if (contacting || contacted) {
                fleet.contactMade(i);
                contactMadeMs[i] = now;
            }
        }
    };
    auto openWindow = [&] {
        window = std::make_unique<ModelWindow>(ports, reads);
        QObject::connect(window->frame->alarmCenter(), &AlarmCenter::delivered, window->frame.get(),
                         [&] { checkContacts(); });
    };

    openWindow();
    modes.note(nowMs(), -1);

    // The tray's word on each probe, the notifications: every 100 ms.
    auto look = [&] {
        const int64_t now = nowMs();
        for (Notification& n : log.take()) notifications.push_back(std::move(n));
        if (window == nullptr) return;
        modes.note(now, window->followed());
        const QStringList tip = window->frame->alarmCenter()->tray().toolTip().split('\n');
        std::lock_guard lock(fleet.mutex);
        for (int i = 0; i < kProbes; ++i) {
            const QString reading = QString::fromStdString(
                " (" + std::to_string(fleet.plans[i].serial) + "): reading its log");
            bool now_reading = false;
            for (const QString& line : tip) now_reading = now_reading || line.endsWith(reading);
            if (now_reading && settlingFrom[i] < 0) settlingFrom[i] = now;
            if (!now_reading && settlingFrom[i] >= 0) {
                settling[i].push_back({settlingFrom[i], now});
                settlingFrom[i] = -1;
            }
        }
    };

    // The user's steps.
    auto chooseProbe = [&](int k) {
        say("user: Probe Device, probe " + std::to_string(k));
        chooseInProbeDevice(*window->frame, k);
    };
    auto userStep = [&](int64_t now) {
        if (window == nullptr) return;
        const int followed = window->followed();
        const double draw = std::uniform_real_distribution<double>(0, 1)(user);
        if (draw < 0.35) {
            int k = between(0, kProbes - 1);
            if (k == followed) k = (k + 1) % kProbes;
            chooseProbe(k);
        } else if (draw < 0.55) {
            say("user: Summary");
            window->frame->action(cmd::ManageSummary)->trigger();
        } else if (draw < 0.85) {
            // Show on one of the last notifications of another probe than the one followed.
            for (auto n = notifications.rbegin(); n != notifications.rend(); ++n) {
                int probe = -1;
                for (int i = 0; i < kProbes; ++i) {
                    std::lock_guard lock(fleet.mutex);
                    const auto& serials = fleet.plans[i].serials;
                    if (std::find(serials.begin(), serials.end(), n->serial) != serials.end())
                        probe = i;
                }
                if (probe < 0 || probe == followed) continue;
                say("user: Show on notification " + std::to_string(n->id) + " (probe " +
                    std::to_string(probe) + ")");
                bus.clickShow(n->id);
                return;
            }
            say("user: nothing to Show");
        } else if (options.closeAndReopen && chance(0.5)) {
            say("user: closes the window");
            window.reset();
            closes.push_back(nowMs());
            modes.note(nowMs(), -2);
            awaitAll();
            reopenAtMs = now + between(1000, 5000);
        }
    };

    while (nowMs() < end) {
        spin(100);
        const int64_t now = nowMs();
        if (now >= nextFleetMs) {
            fleet.step(now);
            nextFleetMs = now + 250;
        }
        if (window == nullptr && reopenAtMs >= 0 && now >= reopenAtMs) {
            say("user: opens the window");
            awaitAll();
            openWindow();
            reopenAtMs = -1;
        }
        look();
        if (now >= nextUserMs) {
            userStep(now);
            nextUserMs = nowMs() + between(500, options.userStepMs);
        }
    }
    // The end: every fault over, the window open in the summary (every probe at every
    // poll); then the time the promise gives.
    fleet.endFaults(nowMs());
    if (window == nullptr) {
        say("user: opens the window");
        awaitAll();
        openWindow();
    } else {
        say("user: Summary");
        window->frame->action(cmd::ManageSummary)->trigger();
    }
    const int64_t drainUntil = nowMs() + 2 * PollScheduler::kPollIntervalMs +
                               AlarmWatch::kSettleMsPerPoll + kNotifyMs + 2000;
    while (nowMs() < drainUntil) {
        spin(100);
        look();
    }
    window.reset();
    modes.note(nowMs(), -2);
    for (Notification& n : log.take()) notifications.push_back(std::move(n));

    // The journals, each record by its line (as the notification shows it) under the
    // serial number of the probe that logged it.
    Verdict& verdict = result.verdict;
    auto note = [&](const std::string& text) {
        if (verdict.notes.size() < 12) verdict.notes.push_back(text);
    };
    std::map<std::pair<int64_t, std::string>, RecordKey> byLine;
    std::array<std::vector<Logged>, kProbes> journals;
    for (int i = 0; i < kProbes; ++i) {
        journals[i] = fleet.probes[i]->journal();
        for (Logged& l : journals[i]) {
            const std::string line = lineOf(*fleet.probes[i], l.key);
            // Records that read alike are one record to the user.
            l.key = byLine.emplace(std::make_pair(std::get<0>(l.key), line), l.key).first->second;
        }
    }
    std::array<std::vector<Told>, kProbes> told;
    for (const Notification& n : notifications) {
        for (const std::string& line : n.lines) {
            if (line.find("another program reads this probe's log") != std::string::npos) {
                ++result.falseOtherReader;
                note("another program said to read " + n.probe + "'s log");
                continue;
            }
            if (line.find(logtext::kEventSeparator) == std::string::npos) continue;
            int probe = -1;
            for (int i = 0; i < kProbes; ++i) {
                const auto& serials = fleet.plans[i].serials;
                if (std::find(serials.begin(), serials.end(), n.serial) != serials.end()) probe = i;
            }
            auto it = byLine.find({n.serial, line});
            if (probe < 0 || it == byLine.end()) {
                ++verdict.announced;
                ++verdict.old;
                note("old (at " + seconds(n.atMs) + "): " + n.probe + ": " + line);
                continue;
            }
            told[probe].push_back({it->second, n.atMs});
        }
    }
    // What the user's close cut short is not owed: a record the program had not yet
    // read when it ended. What it had read it tells as it closes, without the
    // notification's wait, so a close after a record's read was due owes it.
    for (int i = 0; i < kProbes; ++i) {
        std::vector<Excused> spans = fleet.excused[i];
        spans.insert(spans.end(), settling[i].begin(), settling[i].end());
        if (settlingFrom[i] >= 0) spans.push_back({settlingFrom[i], nowMs()});
        for (const WholeReads::Span& r : reads.spans())
            if (r.probe == i) spans.push_back({r.fromMs, r.toMs});
        auto deadline = [&](const Logged& l) {
            int64_t from = l.addedMs;
            const int64_t bound = windowBound(modes, i, l.addedMs);
            for (bool moved = true; moved;) {
                moved = false;
                for (const Excused& e : spans)
                    if (e.fromMs <= from + bound && e.toMs > from && e.toMs >= l.addedMs) {
                        from = e.toMs;
                        moved = true;
                    }
            }
            return from + bound;
        };
        for (Logged& l : journals[i]) {
            const int64_t due = deadline(l);
            for (int64_t closed : closes)
                if (closed >= l.addedMs && closed <= due - kNotifyMs) l.grey = true;
        }
        judge(journals[i], told[i], spans, 0, verdict,
              [&](const Logged& l) { return windowBound(modes, i, l.addedMs); });
    }
    // The steps before the first faults, to read them by.
    result.steps = std::move(said);
    return result;
}

}  // namespace kerrova::model
