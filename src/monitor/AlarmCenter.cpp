/*
 * Carries alarm events from the poll worker to the window thread, where they become signals,
 * notifications and tray state. attach hooks two callbacks into the view's scheduler: one looks at
 * what a finished poll read, the other asks the probes not followed while a poll is still running.
 * Both use the watch on the worker and post their events and looks to deliver. finish uses the
 * same watch from its own thread, so polling must have stopped before it is called. Two stored
 * flags decide whether notifications go out and whether closing the window only hides it.
 */
#include "monitor/AlarmCenter.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

#include "document/CKerrovaDoc.h"
#include "monitor/AlarmNotifier.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/TrayIcon.h"

namespace kerrova {

namespace {

// The preset counts until the key is first stored. The group must be the one storeFlag writes to,
// or a saved choice would not be found again.
bool storedFlag(const char* key, bool preset) {
    QSettings settings;
    settings.beginGroup(AlarmCenter::kSettingsGroup);
    return settings.value(key, preset).toBool();
}

void storeFlag(const char* key, bool on) {
    QSettings settings;
    settings.beginGroup(AlarmCenter::kSettingsGroup);
    settings.setValue(key, on);
}

}  // namespace

// The frame is the QObject parent and deletes this object, which in turn is the parent of the
// notifier and the tray.
AlarmCenter::AlarmCenter(CKerrovaDoc& doc, CMainFrame& frame)
    : QObject(&frame),
      doc_(doc),
      frame_(frame),
      watch_(doc.manager().celsius),
      notifier_(new AlarmNotifier(this)),
      tray_(new TrayIcon({[this] { showWindow(); },
                          [this] {
                              showWindow();
                              frame_.onSummary();
                          },
                          [this] {
                              // Must be set before close: eventFilter would otherwise swallow the
                              // close and hide the window again.
                              exiting_ = true;
                              frame_.show();
                              frame_.close();
                          }},
                         this)) {
    // The saved choice takes effect here, before the menu exists; addViewItems later reads it back
    // from the notifier.
    notifier_->setEnabled(storedFlag(kNotifyKey, true));
    connect(notifier_, &AlarmNotifier::showRequested, this, &AlarmCenter::showProbe);
    frame_.installEventFilter(this);
}

AlarmCenter::~AlarmCenter() = default;

void AlarmCenter::attach(CKerrovaView& view) {
    // Every read of every probe's log, the window's own among them, goes through the
    // probe's place-keeper from the first poll on.
    view.scheduler().setKeepPlaces(true);
    view.scheduler().setAfterPoll([this](ProbeDevice* followed,
                                         const std::vector<ProbeDevice*>& all,
                                         bool cancelled) { afterPoll(followed, all, cancelled); });
    view.scheduler().setBesidePoll(
        [this](ProbeDevice* followed, const std::vector<ProbeDevice*>& all,
               PollScheduler::PollEnd& end) { besidePoll(followed, all, end); });
}

void AlarmCenter::addViewItems(QMenu* menu) {
    notifyAction_ = menu->addAction(QStringLiteral("&Notify on Alarms"));
    notifyAction_->setStatusTip(
        QStringLiteral("Show a desktop notification for each new event of any probe"));
    notifyAction_->setCheckable(true);
    // Checked before toggled is connected, so that showing the stored state does not write it back
    // to the settings.
    notifyAction_->setChecked(notifier_->enabled());
    connect(notifyAction_, &QAction::toggled, this, [this](bool on) {
        notifier_->setEnabled(on);
        storeFlag(kNotifyKey, on);
    });
    keepInTrayAction_ = menu->addAction(QStringLiteral("&Keep Running in Tray"));
    keepInTrayAction_->setStatusTip(
        QStringLiteral("Closing the window hides it and the probes are still watched"));
    keepInTrayAction_->setCheckable(true);
    keepInTrayAction_->setChecked(storedFlag(kKeepInTrayKey, false));
    // Storing is enough here: eventFilter reads the action's checked state at each close.
    connect(keepInTrayAction_, &QAction::toggled, this,
            [](bool on) { storeFlag(kKeepInTrayKey, on); });
}

void AlarmCenter::afterPoll(ProbeDevice* followed, const std::vector<ProbeDevice*>& all,
                            bool cancelled) {
    // A cancelled summary read nothing worth looking at.
    if (cancelled && followed == nullptr) return;
    watch_.retain(all);
    watch_.setCelsius(doc_.manager().celsius);
    std::vector<AlarmEvent> events;
    if (followed == nullptr) {
        // The summary has just read every probe, connecting those it could.
        events = watch_.poll(all, false);
    } else {
        // The followed probe's records came with the document's reads, cut or whole:
        // its place-keeper took them.
        std::string location;
        {
            // The lock covers only the copy of the location; collect then runs without holding up
            // other users of the document's lines.
            auto guard = doc_.lockLines();
            location = doc_.logHeader.location;
        }
        events = watch_.collect(*followed, location);
    }
    // Looks are taken of all devices even when only the followed one gave events, because the tray
    // is updated from the full list.
    std::vector<ProbeLook> looks = watch_.looks(all);
    QMetaObject::invokeMethod(
        this, [this, events, looks] { deliver(events, looks); }, Qt::QueuedConnection);
}

void AlarmCenter::besidePoll(ProbeDevice* followed, const std::vector<ProbeDevice*>& all,
                             PollScheduler::PollEnd& end) {
    std::vector<ProbeDevice*> others;
    for (ProbeDevice* device : all)
        if (device != followed) others.push_back(device);
    if (others.empty()) return;
    bool asked = false;
    for (;;) {
        bool settling = false;
        for (const ProbeDevice* device : others)
            settling = settling || watch_.firstContactGoingOn(device);
        // A probe whose place is still being found is asked again at once: each ask
        // reads for a bounded time.
        int waitMs = 0;
        // With 4000 ms gone since the last ask, waitMs is 6000. A timer never started, or one past
        // the interval, leaves it at 0, and so does one settling probe, which brings all the
        // others round again.
        if (!settling && othersAsked_.isValid() && !othersAsked_.hasExpired(kOthersEveryMs))
            waitMs = static_cast<int>(kOthersEveryMs - othersAsked_.elapsed());
        // Once due, the others are asked in this poll however short it is; after that,
        // only while the followed probe's poll goes on (the next poll asks again).
        const bool dueNow = waitMs == 0 && !asked;
        // The first due ask skips this wait, so even a very short poll gets it. Later rounds
        // always pass through here, where a wait of 0 still checks whether the poll has ended.
        if (!dueNow && end.waitFor(waitMs)) return;
        if (end.cancelled()) return;
        asked = true;
        // Restarted before the reads, so the interval runs from start to start: an ask that takes
        // 2 s leaves about 8 s to wait.
        othersAsked_.start();
        watch_.setCelsius(doc_.manager().celsius);
        std::vector<AlarmEvent> events = watch_.poll(others);
        std::vector<ProbeLook> looks = watch_.looks(all);
        QMetaObject::invokeMethod(
            this, [this, events = std::move(events), looks = std::move(looks)] {
                deliver(events, looks);
            },
            Qt::QueuedConnection);
    }
}

void AlarmCenter::deliver(const std::vector<AlarmEvent>& events,
                          const std::vector<ProbeLook>& looks) {
    // Listeners get the events even when notifications are switched off. The tray update and
    // delivered follow for an empty list too, since looks can change without an event.
    if (!events.empty()) emit announced(events);
    notifier_->notify(events);
    tray_->update(looks);
    emit delivered(static_cast<int>(events.size()));
}

void AlarmCenter::finish() {
    // The polls' own hand-overs, still on their way to this thread, first.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    std::vector<AlarmEvent> events;
    for (const auto& device : doc_.manager().devices) {
        std::vector<AlarmEvent> left = watch_.leftovers(*device);
        events.insert(events.end(), left.begin(), left.end());
    }
    if (!events.empty()) emit announced(events);
    notifier_->notify(events);
    // The notifier holds back bursts for a timer that may no longer fire once the program is
    // ending.
    notifier_->flushAll();
}

void AlarmCenter::showWindow() {
    if (frame_.isMinimized()) frame_.showNormal();
    frame_.show();
    frame_.raise();
    frame_.activateWindow();
}

// The pointer may come from an old notification, so it is only compared with the known devices,
// not dereferenced. An unknown or already followed probe just brings the window up.
void AlarmCenter::showProbe(const ProbeDevice* device) {
    showWindow();
    DeviceManager& manager = doc_.manager();
    for (const auto& known : manager.devices) {
        if (known.get() != device || manager.current == device) continue;
        PollScheduler& scheduler = frame_.view()->scheduler();
        // The argument is const; the list's own pointer gives the writable device that the change
        // needs.
        ProbeDevice* chosen = known.get();
        scheduler.changeDevices([this, chosen] {
            chosen->rereadLog = true;
            doc_.manager().current = chosen;
            doc_.loggingSuspended = 0;
            frame_.updateProbeMenu();
        });
        scheduler.pollTick();
    }
}

// With Keep Running in Tray, closing the window hides it; the tray brings it back.
bool AlarmCenter::eventFilter(QObject* watched, QEvent* event) {
    // The action is null until addViewItems has run. Without a tray icon the close goes through,
    // as a hidden window would have nothing to bring it back.
    if (watched == &frame_ && event->type() == QEvent::Close && !exiting_ &&
        keepInTrayAction_ != nullptr && keepInTrayAction_->isChecked() &&
        tray_->icon() != nullptr) {
        event->ignore();
        frame_.hide();
        // Returning true keeps the event from the frame's own close handling.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kerrova
