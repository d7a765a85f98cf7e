#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <map>
#include <vector>

#include "document/AlarmWatch.h"

namespace kerrova {

// Desktop notifications of the alarm watch's events, through the desktop's
// notification service on the session bus. At most one notification per probe in
// kGatherMs: the first event goes out at once, those that follow within that time
// are gathered into one ("LOCATION (S/N): 3 new events") sent when it is over.
// Without a service nothing breaks, and that is said once.
class AlarmNotifier : public QObject {
    Q_OBJECT
  public:
    static constexpr int kGatherMs = 5000;
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kShowAction = "show";
    // Notifications whose Show button is still answered.
    static constexpr size_t kRemembered = 200;

    explicit AlarmNotifier(QObject* parent = nullptr);

    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    void notify(const std::vector<AlarmEvent>& events);
    // Notifications handed to the bus so far.
    int sentCount() const { return sent_; }

  signals:
    // The user chose "Show" on a notification of this probe.
    void showRequested(const kerrova::ProbeDevice* device);

  private slots:
    void onActionInvoked(uint id, const QString& action);

  private:
    struct Probe {
        std::vector<AlarmEvent> gathered;
        qint64 lastSentMs = -1;
        bool flushPending = false;
    };
    void flush(const ProbeDevice* device);
    void send(const ProbeDevice* device, const QString& summary, const QString& body, bool urgent);
    void tellUnavailable(const QString& why);

    bool enabled_ = true;
    bool toldUnavailable_ = false;
    bool listening_ = false;
    int sent_ = 0;
    QElapsedTimer clock_;
    std::map<const ProbeDevice*, Probe> probes_;
    std::map<uint, const ProbeDevice*> shown_;
};

}  // namespace kerrova
