#include "monitor/AlarmNotifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "monitor/Latin1Text.h"

namespace kerrova {

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
// The urgency hint must travel as a D-Bus byte, and Qt picks the wire type from the C++ type, so
// these stay uchar; an int would go out as a 32-bit integer.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

// Falls back to the event's text when it carries no line of its own.
QString bodyLine(const AlarmEvent& event) {
    return latin1(event.line.empty() ? event.text : event.line);
}

}  // namespace

// The notifier's side on the bus, on the notifier's thread: a connection of its own
// (made at the first notification, however long the bus takes to answer), the Notify
// calls in the order they come, the service's clicks and its restarts.
class NotificationBus : public QObject {
    Q_OBJECT
  public:
    NotificationBus(QString address, QString name)
        : address_(std::move(address)), name_(std::move(name)) {}

    // Runs on the bus's thread, through the deleteLater tied to the thread's end. The watcher and
    // the signal hook use the connection, so they go before it is closed. A failed attempt is
    // closed too, because its name was registered with Qt all the same.
    ~NotificationBus() override {
        if (state_ == State::NotTried) return;
        if (state_ == State::Up) {
            QDBusConnection(name_).disconnect(AlarmNotifier::kService, AlarmNotifier::kPath,
                                              kInterface, QStringLiteral("ActionInvoked"), this,
                                              SLOT(onActionInvoked(uint, QString, QDBusMessage)));
            delete owners_;
        }
        QDBusConnection::disconnectFromBus(name_);
    }

    void send(quint64 request, const QString& summary, const QString& body, bool urgent) {
        // After a failed first attempt each later request ends here at once with the stored
        // reason, without another try.
        if (!connectOnce()) {
            emit failed(request, why_);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            AlarmNotifier::kService, AlarmNotifier::kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kCritical : kNormal));
        // Qt builds the call's signature from these C++ types, hence the explicit uint and int.
        // The 0 asks for a new notification instead of replacing an earlier one, and -1 leaves the
        // display time to the service.
        call << QStringLiteral("Kerrova") << uint(0) << QStringLiteral("kerrova") << summary << body
             << QStringList{QString::fromLatin1(AlarmNotifier::kShowAction), QStringLiteral("Show")}
             << hints << int(-1);
        // The call returns without waiting, so a slow service does not delay the requests behind
        // it. The watcher is a child of this object and goes with it if no answer has come by
        // then.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(name_).asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, request](QDBusPendingCallWatcher* finished) {
                    QDBusPendingReply<uint> reply = *finished;
                    // A success carries the answering instance's unique bus name along with the
                    // id, since the id means nothing without it.
                    if (reply.isError())
                        emit failed(request, reply.error().message());
                    else
                        emit shown(request, reply.reply().service(), reply.value());
                    // Deleted later because this runs inside the watcher's own signal.
                    finished->deleteLater();
                });
    }

  signals:
    void connected(bool up, const QString& why);
    // The service (its unique name on the bus) gave the notification this id.
    void shown(quint64 request, const QString& owner, uint id);
    void failed(quint64 request, const QString& why);
    void actionInvoked(const QString& owner, uint id, const QString& action);
    // Another instance of the service took its name, or none has it now.
    void ownerChanged(const QString& owner);

  private slots:
    // Qt fills in the trailing QDBusMessage parameter by itself; it is the source of the sender's
    // unique name.
    void onActionInvoked(uint id, const QString& action, const QDBusMessage& message) {
        emit actionInvoked(message.service(), id, action);
    }

  private:
    enum class State { NotTried, Up, Down };

    // Tries once and remembers the outcome in state_. The connected signal goes out before the
    // first request's shown or failed, so the notifier has settled bus_ when it handles that
    // answer.
    bool connectOnce() {
        if (state_ != State::NotTried) return state_ == State::Up;
        QDBusConnection bus =
            address_.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                               : QDBusConnection::connectToBus(address_, name_);
        if (!bus.isConnected()) {
            state_ = State::Down;
            why_ = QStringLiteral("no session bus");
            if (bus.lastError().isValid())
                why_ += QStringLiteral(" (%1)").arg(bus.lastError().message());
            emit connected(false, why_);
            return false;
        }
        state_ = State::Up;
        bus.connect(AlarmNotifier::kService, AlarmNotifier::kPath, kInterface,
                    QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString, QDBusMessage)));
        owners_ = new QDBusServiceWatcher(QString::fromLatin1(AlarmNotifier::kService), bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owners_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& owner) {
                    emit ownerChanged(owner);
                });
        emit connected(true, QString());
        return true;
    }

    const QString address_;  // empty: the session bus as the bus library finds it
    const QString name_;
    State state_ = State::NotTried;
    QString why_;
    QDBusServiceWatcher* owners_ = nullptr;
};

// The thread has no parent, so that it can outlive the notifier. Each notifier gets its own
// connection name from the counter, so closing one connection leaves another's open.
AlarmNotifier::AlarmNotifier(QObject* parent) : QObject(parent), thread_(new QThread) {
    clock_.start();
    static std::atomic<int> made{0};
    // Read here, once: the bus's thread must not race the environment.
    busWorker_ = new NotificationBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                     QStringLiteral("kerrova-notifications-%1").arg(++made));
    busWorker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, busWorker_, &QObject::deleteLater);
    connect(busWorker_, &NotificationBus::connected, this, &AlarmNotifier::onConnected,
            Qt::QueuedConnection);
    connect(busWorker_, &NotificationBus::shown, this, &AlarmNotifier::onShown,
            Qt::QueuedConnection);
    connect(busWorker_, &NotificationBus::failed, this, &AlarmNotifier::onFailed,
            Qt::QueuedConnection);
    connect(busWorker_, &NotificationBus::actionInvoked, this, &AlarmNotifier::onActionInvoked,
            Qt::QueuedConnection);
    connect(busWorker_, &NotificationBus::ownerChanged, this, &AlarmNotifier::onOwnerChanged,
            Qt::QueuedConnection);
    thread_->setObjectName(QStringLiteral("notifications"));
    thread_->start();
}

// Every call on the bus is asynchronous but the first connection, which a bus that
// takes it and never answers can hold for ever. While it may still be going on, the
// thread is left to end on its own; its worker keeps nothing of the notifier's.
AlarmNotifier::~AlarmNotifier() {
    // What was gathered goes out before the program ends, then the bus's thread ends
    // after the sends before it; a bus that does not answer is not waited for long.
    flushAll();
    if (bus_ != Bus::Connecting) {
        QThread* thread = thread_;
        QMetaObject::invokeMethod(busWorker_, [thread] { thread->quit(); }, Qt::QueuedConnection);
        if (thread_->wait(QDeadlineTimer(kLastSendMs))) {
            delete thread_;
            return;
        }
    }
    connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    thread_->quit();
}

void AlarmNotifier::flushAll() {
    for (auto& [device, probe] : probes_)
        if (!probe.gathered.empty()) flush(device);
}

// Switching off drops what was gathered. A flush timer already running still fires, finds nothing
// to send and clears flushPending.
void AlarmNotifier::setEnabled(bool on) {
    enabled_ = on;
    if (!on)
        for (auto& [device, probe] : probes_) probe.gathered.clear();
}

// Events that come while notifications are off are dropped, not kept for later.
void AlarmNotifier::notify(const std::vector<AlarmEvent>& events) {
    if (!enabled_) return;
    for (const AlarmEvent& event : events) {
        Probe& probe = probes_[event.device];
        const qint64 now = clock_.elapsed();
        const bool quiet = probe.lastSentMs < 0 || now - probe.lastSentMs >= kGatherMs;
        // With a flush pending, an event joins the group even if kGatherMs has passed, as when the
        // timer fires late; otherwise it would overtake the older ones.
        if (quiet && !probe.flushPending) {
            send(event.device, latin1(event.probeName() + ": " + event.text), bodyLine(event),
                 event.urgent);
            probe.lastSentMs = now;
            continue;
        }
        probe.gathered.push_back(event);
        if (probe.flushPending) continue;
        probe.flushPending = true;
        // The wait counts from the last notification, not from this event. With one sent at 1000
        // ms and an event at 3000, the wait is 1000 + 5000 - 3000 = 3000 ms; another event at 5500
        // joins the group, and both go out at about 6000.
        const qint64 wait = std::max<qint64>(0, probe.lastSentMs + kGatherMs - now);
        const ProbeDevice* device = event.device;
        QTimer::singleShot(static_cast<int>(wait), this, [this, device] { flush(device); });
    }
}

void AlarmNotifier::flush(const ProbeDevice* device) {
    Probe& probe = probes_[device];
    // Cleared before the early return, or the probe's next gathered event would start no timer.
    probe.flushPending = false;
    if (probe.gathered.empty() || !enabled_) return;
    const AlarmEvent& last = probe.gathered.back();
    bool urgent = false;
    QStringList lines;
    for (const AlarmEvent& event : probe.gathered) {
        // One urgent event makes the whole group urgent.
        urgent = urgent || event.urgent;
        lines.append(bodyLine(event));
    }
    const QString summary = probe.gathered.size() == 1
                                ? latin1(last.probeName() + ": " + last.text)
                                : latin1(last.probeName()) +
                                      QStringLiteral(": %1 new events").arg(probe.gathered.size());
    send(device, summary, lines.join(QLatin1Char('\n')), urgent);
    // A burst's room goes with it: the program runs for weeks.
    std::vector<AlarmEvent>().swap(probe.gathered);
    // Sending a group starts a new gathering period, which keeps a steady stream at one
    // notification per kGatherMs.
    probe.lastSentMs = clock_.elapsed();
}

void AlarmNotifier::send(const ProbeDevice* device, const QString& summary, const QString& body,
                         bool urgent) {
    if (bus_ == Bus::NotTried) bus_ = Bus::Connecting;
    const quint64 request = ++nextRequest_;
    // Entered before the request is queued, so the answer finds its probe. The lambda holds copies
    // and the worker pointer, nothing of the notifier's.
    pending_[request] = device;
    ++sent_;
    NotificationBus* worker = busWorker_;
    QMetaObject::invokeMethod(
        worker,
        [worker, request, summary, body, urgent] { worker->send(request, summary, body, urgent); },
        Qt::QueuedConnection);
}

void AlarmNotifier::onConnected(bool up, const QString& why) {
    bus_ = up ? Bus::Connected : Bus::Unavailable;
    if (!up) tellUnavailable(why);
    emit busSettled();
}

void AlarmNotifier::onShown(quint64 request, const QString& owner, uint id) {
    auto it = pending_.find(request);
    if (it == pending_.end()) return;
    const ProbeDevice* device = it->second;
    pending_.erase(it);
    // Comes before the id is stored: if the answering instance is a new one, this empties shown_,
    // and the new id must not be lost with the old ones.
    onOwnerChanged(owner);
    shown_[id] = device;
    // Weeks of notifications: only the recent ones can still be clicked.
    while (shown_.size() > kRemembered) shown_.erase(shown_.begin());
}

void AlarmNotifier::onFailed(quint64 request, const QString& why) {
    pending_.erase(request);
    tellUnavailable(why);
}

void AlarmNotifier::onActionInvoked(const QString& owner, uint id, const QString& action) {
    // A click counts only from the instance whose ids are in shown_, because another instance may
    // use the same number for a different notification.
    if (owner != shownOwner_ || action != QLatin1String(kShowAction)) return;
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    emit showRequested(it->second);
}

// The owner is empty when the service has gone. The clicks of the old instance then match nothing,
// and the next answer or owner change sets the new name.
void AlarmNotifier::onOwnerChanged(const QString& owner) {
    if (owner == shownOwner_) return;
    // A new instance of the service numbers its notifications from the start again.
    shownOwner_ = owner;
    shown_.clear();
}

void AlarmNotifier::tellUnavailable(const QString& why) {
    if (toldUnavailable_) return;
    toldUnavailable_ = true;
    std::fprintf(stderr, "kerrova: alarms are not shown on the desktop: %s\n",
                 why.toLocal8Bit().constData());
}

}  // namespace kerrova

#include "AlarmNotifier.moc"
