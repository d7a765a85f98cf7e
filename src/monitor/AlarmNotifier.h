#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>
#include <map>
#include <vector>

#include "document/AlarmWatch.h"

namespace kerrova {

class NotificationBus;

// Desktop notifications of the alarm watch's events, through the desktop's
// notification service on the session bus. At most one notification per probe in
// kGatherMs: the first event goes out at once, those that follow within that time
// are gathered into one ("LOCATION (S/N): 3 new events") sent when it is over.
// Without a service nothing breaks, and that is said once.
//
// Everything on the bus, the first connection included, happens on a thread of the
// notifier's own: a bus or a service that does not answer never holds the window.
// The notifications are handed to that thread in order and go out in that order.
class AlarmNotifier : public QObject {
    Q_OBJECT
  public:
    static constexpr int kGatherMs = 5000;
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kShowAction = "show";
    // Notifications whose Show button is still answered.
    static constexpr size_t kRemembered = 200;
    // How long the end of the program waits for the last notifications to go out.
    static constexpr int kLastSendMs = 3000;

    // The first notification connects to the bus.
    enum class Bus { NotTried, Connecting, Connected, Unavailable };

    explicit AlarmNotifier(QObject* parent = nullptr);
    ~AlarmNotifier() override;

    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    void notify(const std::vector<AlarmEvent>& events);
    // Sends every probe's gathered events now (the program is ending).
    void flushAll();
    // Notifications handed to the bus's thread so far.
    int sentCount() const { return sent_; }
    Bus bus() const { return bus_; }

  signals:
    // The user chose "Show" on a notification of this probe.
    void showRequested(const kerrova::ProbeDevice* device);
    // The first connection to the bus is over (bus() tells how it went).
    void busSettled();

  private:
    struct Probe {
        std::vector<AlarmEvent> gathered;
        qint64 lastSentMs = -1;
        bool flushPending = false;
    };
    void flush(const ProbeDevice* device);
    void send(const ProbeDevice* device, const QString& summary, const QString& body, bool urgent);
    void tellUnavailable(const QString& why);
    // Answers from the bus's thread, in the order they happened there.
    void onConnected(bool up, const QString& why);
    void onShown(quint64 request, const QString& owner, uint id);
    void onFailed(quint64 request, const QString& why);
    void onActionInvoked(const QString& owner, uint id, const QString& action);
    void onOwnerChanged(const QString& owner);

    bool enabled_ = true;
    bool toldUnavailable_ = false;
    Bus bus_ = Bus::NotTried;
    int sent_ = 0;
    quint64 nextRequest_ = 0;
    QElapsedTimer clock_;
    std::map<const ProbeDevice*, Probe> probes_;
    // Notifications handed on and not yet answered by the service.
    std::map<quint64, const ProbeDevice*> pending_;
    // The service's ids start again when it restarts, so they are only good with the
    // instance (its unique name on the bus) that gave them.
    QString shownOwner_;
    std::map<uint, const ProbeDevice*> shown_;
    // Deleted with the notifier, or by itself when it outlives it (see the destructor).
    QThread* thread_;
    NotificationBus* busWorker_;  // lives on thread_, deleted when it ends
};

}  // namespace kerrova
