#include "monitor/AlarmNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <cstdio>

namespace kerrova {

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString bodyLine(const AlarmEvent& event) {
    return latin1(event.line.empty() ? event.text : event.line);
}

}  // namespace

AlarmNotifier::AlarmNotifier(QObject* parent) : QObject(parent) {
    clock_.start();
}

void AlarmNotifier::setEnabled(bool on) {
    enabled_ = on;
    if (!on)
        for (auto& [device, probe] : probes_) probe.gathered.clear();
}

void AlarmNotifier::notify(const std::vector<AlarmEvent>& events) {
    if (!enabled_) return;
    for (const AlarmEvent& event : events) {
        Probe& probe = probes_[event.device];
        const qint64 now = clock_.elapsed();
        const bool quiet = probe.lastSentMs < 0 || now - probe.lastSentMs >= kGatherMs;
        if (quiet && !probe.flushPending) {
            send(event.device, latin1(event.probeName() + ": " + event.text), bodyLine(event),
                 event.urgent);
            probe.lastSentMs = now;
            continue;
        }
        probe.gathered.push_back(event);
        if (probe.flushPending) continue;
        probe.flushPending = true;
        const qint64 wait = std::max<qint64>(0, probe.lastSentMs + kGatherMs - now);
        const ProbeDevice* device = event.device;
        QTimer::singleShot(static_cast<int>(wait), this, [this, device] { flush(device); });
    }
}

void AlarmNotifier::flush(const ProbeDevice* device) {
    Probe& probe = probes_[device];
    probe.flushPending = false;
    if (probe.gathered.empty() || !enabled_) return;
    const AlarmEvent& last = probe.gathered.back();
    bool urgent = false;
    QStringList lines;
    for (const AlarmEvent& event : probe.gathered) {
        urgent = urgent || event.urgent;
        lines.append(bodyLine(event));
    }
    const QString summary = probe.gathered.size() == 1
                                ? latin1(last.probeName() + ": " + last.text)
                                : latin1(last.probeName()) +
                                      QStringLiteral(": %1 new events").arg(probe.gathered.size());
    send(device, summary, lines.join(QLatin1Char('\n')), urgent);
    probe.gathered.clear();
    probe.lastSentMs = clock_.elapsed();
}

void AlarmNotifier::send(const ProbeDevice* device, const QString& summary, const QString& body,
                         bool urgent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        tellUnavailable(QStringLiteral("no session bus"));
        return;
    }
    if (!listening_)
        listening_ = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(onActionInvoked(uint, QString)));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgent ? kCritical : kNormal));
    call << QStringLiteral("Kerrova") << uint(0) << QStringLiteral("kerrova") << summary << body
         << QStringList{QString::fromLatin1(kShowAction), QStringLiteral("Show")} << hints
         << int(-1);
    ++sent_;
    // Never waited for: a service that hangs must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, device](QDBusPendingCallWatcher* finished) {
                QDBusPendingReply<uint> reply = *finished;
                if (reply.isError())
                    tellUnavailable(reply.error().message());
                else
                    shown_[reply.value()] = device;
                // Weeks of notifications: only the recent ones can still be clicked.
                while (shown_.size() > kRemembered) shown_.erase(shown_.begin());
                finished->deleteLater();
            });
}

void AlarmNotifier::onActionInvoked(uint id, const QString& action) {
    auto it = shown_.find(id);
    if (it == shown_.end() || action != QLatin1String(kShowAction)) return;
    emit showRequested(it->second);
}

void AlarmNotifier::tellUnavailable(const QString& why) {
    if (toldUnavailable_) return;
    toldUnavailable_ = true;
    std::fprintf(stderr, "kerrova: alarms are not shown on the desktop: %s\n",
                 why.toLocal8Bit().constData());
}

}  // namespace kerrova
