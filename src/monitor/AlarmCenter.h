#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <vector>

#include "document/AlarmWatch.h"
#include "monitor/PollScheduler.h"

class QAction;
class QMenu;

namespace kerrova {

class AlarmNotifier;
class CKerrovaDoc;
class CKerrovaView;
class CMainFrame;
class TrayIcon;

// Brings the alarms of every probe to the user while the window follows one probe
// or sits behind others: the alarm watch runs on the poll worker after each poll
// and, over the probes not followed, beside the followed probe's poll; its events
// go to desktop notifications and the tray icon.
class AlarmCenter : public QObject {
    Q_OBJECT
  public:
    // While one probe is followed, the others are asked this often.
    static constexpr int kOthersEveryMs = 10000;
    // Settings, beside the recent-file list's.
    static constexpr const char* kSettingsGroup = "Alarms";
    static constexpr const char* kNotifyKey = "NotifyOnAlarms";
    static constexpr const char* kKeepInTrayKey = "KeepRunningInTray";

    AlarmCenter(CKerrovaDoc& doc, CMainFrame& frame);
    ~AlarmCenter() override;

    // Starts watching after each of the view's polls.
    void attach(CKerrovaView& view);
    // View > Notify on Alarms and View > Keep Running in Tray.
    void addViewItems(QMenu* menu);
    // The program ends (polling has stopped): what the polls took and did not hand
    // on yet, and what the notifier gathered, goes out now.
    void finish();
    // Brings the window up, following the device if it is still known.
    void showProbe(const ProbeDevice* device);

    AlarmNotifier& notifier() { return *notifier_; }
    TrayIcon& tray() { return *tray_; }
    AlarmWatch& watch() { return watch_; }
    QAction* notifyAction() const { return notifyAction_; }
    QAction* keepInTrayAction() const { return keepInTrayAction_; }

  signals:
    // After the events of a poll have been handed on (window thread).
    void delivered(int eventCount);
    // The same events themselves, just before they go to the notifier.
    void announced(const std::vector<kerrova::AlarmEvent>& events);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // On the worker, after a poll; followed is null in summary mode.
    // On the worker, after each poll over the devices it took; after a cancelled one
    // only the followed probe's reads are looked at.
    void afterPoll(ProbeDevice* followed, const std::vector<ProbeDevice*>& all, bool cancelled);
    // Beside the poll of a followed probe, until it ends: the others, at kOthersEveryMs
    // (at once while the watch finds its place in one of them).
    void besidePoll(ProbeDevice* followed, const std::vector<ProbeDevice*>& all,
                    PollScheduler::PollEnd& end);
    void deliver(const std::vector<AlarmEvent>& events, const std::vector<ProbeLook>& looks);
    void showWindow();

    CKerrovaDoc& doc_;
    CMainFrame& frame_;
    AlarmWatch watch_;
    AlarmNotifier* notifier_;
    TrayIcon* tray_;
    QAction* notifyAction_ = nullptr;
    QAction* keepInTrayAction_ = nullptr;
    bool exiting_ = false;
    // Beside the polls only (one at a time): when the probes not followed were last asked.
    QElapsedTimer othersAsked_;
};

}  // namespace kerrova
