#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/WorkQueue.h"
#include "document/CKerrovaDoc.h"
#include "operations/OperationContext.h"

class QProgressDialog;
class QTimer;
class QWidget;

namespace kerrova {

// The program's main loop: a timer that polls the selected probe, or every probe in
// summary mode, every two seconds. The polls and the Probe operations' series run on
// one worker thread, one after another; the window's thread only starts them, so a
// slow or silent probe never holds the window.
//
// The device list and the selection are changed only through changeDevices, and
// only while no poll runs: a poll takes the list when it starts, and that list lives
// exactly as long as the poll (a cancel raises the abort flags of the devices in it,
// and of no other).
class PollScheduler : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollIntervalMs = 2000;
    // How often the lines of a long read are brought to the screen.
    static constexpr int kGrowRefreshMs = 100;
    // The longest the window waits for a cancelled poll to end (it gives up at its
    // next exchange, within a few ms unless the machine is busy); what cannot wait
    // for it is queued (changeDevices). Kept short: the window takes no input meanwhile,
    // and opening a Probe dialog adds its own building time to the wait.
    static constexpr int kCancelWaitMs = 20;

    // What runs on the worker after each poll: the followed device (null in summary
    // mode), the devices the poll took, and whether it was cancelled (its reads of
    // the followed probe's log are then still to be looked at).
    using AfterPoll = std::function<void(ProbeDevice* followed,
                                         const std::vector<ProbeDevice*>& devices, bool cancelled)>;

    // Tells the work beside a poll that the poll has ended or was cancelled.
    class PollEnd {
      public:
        // Waits up to timeoutMs; true once the poll has ended.
        bool waitFor(int timeoutMs);
        // Whether the poll was cancelled (it has then ended too).
        bool cancelled() const;
        void signal(bool cancelled = false);

      private:
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        bool ended_ = false;
        bool cancelled_ = false;
    };
    // What runs beside the poll of a followed device, on a thread of the exchange
    // pool, until `end` says that poll is over (the poll ends only after it has
    // returned): the alarm watch over the probes not followed, whose events must not
    // wait for a long read of the followed probe's log.
    using BesidePoll = std::function<void(ProbeDevice* followed,
                                          const std::vector<ProbeDevice*>& devices,
                                          PollEnd& end)>;

    // pendingViewRequest: the frame's requests to the poll (reload, log cleared);
    // dialogParent: where the progress window of a series opens.
    PollScheduler(CKerrovaDoc& doc, std::atomic<int32_t>& pendingViewRequest,
                  QWidget* dialogParent);
    ~PollScheduler() override;

    // (Re)starts the poll timer; false when no timer runs.
    bool start();
    // Starts one poll on the worker, unless one is running or polling is paused:
    // the selected device, or the summary.
    void pollTick();
    // Starts a poll and runs the event loop until it has ended (tests, screenshots);
    // false when it did not end within the time given.
    bool runTick(int timeoutMs = 60000);
    // Tells a running poll to give up at its next exchange and waits a little for
    // the worker to finish it (the exchanges look at the abort flag every few ms).
    void cancelTick();
    // Cancels a running poll and starts none until resumePolling, for commands that
    // change the devices, the selection or the unit; pauses nest.
    void pausePolling();
    void resumePolling();
    // Ends the polling for good: the frame's first step when the window closes. A
    // series that has begun writing is waited for.
    void stopPolling();
    // From the start of a poll until the window's thread has taken its end.
    bool tickRunning() const { return tickRunning_; }
    bool seriesRunning() const { return seriesRunning_; }

    // Runs a series of exchanges with the device on the worker, after any running
    // poll and with no poll in between, while a modal progress window with its own
    // title and label offers Cancel (which aborts the device's exchanges). Returns
    // when the series has ended; false when it was cancelled.
    // From the procedure's first write on, the progress window says so and offers no
    // Cancel: the series runs to its end. The procedure gets `context` with its
    // cancel and writing filled in.
    bool runSeries(ProbeDevice& device, const QString& title, const QString& label,
                   OperationContext context,
                   const std::function<void(const OperationContext&)>& procedure);

    // A change of the device list or of the selection: runs now when no poll runs,
    // else (the poll cancelled) as soon as the worker has let go of the devices.
    void changeDevices(std::function<void()> change);
    bool changesPending() const { return !pendingChanges_.empty(); }

    // Whether the window may close now. During a series it may not: one that has
    // begun writing runs to its end, one that has not is cancelled, the progress
    // window says that the window closes after it, and close runs once it has ended.
    bool mayClose(std::function<void()> close);

    QTimer* pollTimer() const { return timer_; }
    // How long the last poll that ended took on the worker: its reads, then the
    // alarm watch after it (for the benches).
    struct TickTimes {
        int readMs = 0;
        int afterMs = 0;
    };
    TickTimes lastTickTimes() const { return lastTickTimes_; }
    void setAfterPoll(AfterPoll hook) { afterPoll_ = std::move(hook); }
    void setBesidePoll(BesidePoll hook) { besidePoll_ = std::move(hook); }
    // Whether each poll keeps the place of every probe in its log (the alarm watch):
    // the followed probe's identity is then asked at every poll, and a place lost
    // is found again by the next whole read.
    void setKeepPlaces(bool keep) { keepPlaces_ = keep; }

    // Set while the calibration dialog opened by painting is on screen: no poll
    // starts a whole-log read meanwhile.
    std::atomic<bool> calibrationPromptOpen{false};

  signals:
    // Emitted at the end of every poll.
    void pollTicked();
    // Emitted when a poll given up has ended: its reading is a gap, not a sample.
    void pollGivenUp();
    // The lines are to be brought to the screen (after a poll that changed them; in
    // summary mode as soon as every probe was read, before the alarm watch's turn).
    void linesChanged();
    // While a poll runs, every kGrowRefreshMs: a long read may have added lines.
    void linesMayGrow();
    // The followed device's status line, as the poll found it.
    void statusFound(const QString& text, int red, int green, int blue);

  private:
    struct Tick;
    struct Series;

    void endTick(const std::shared_ptr<Tick>& tick, bool repaint);
    // The worker's side of a poll; true when the view is to be repainted after it.
    bool pollDevice(ProbeDevice& device, unsigned tick);
    // Steps of a device poll that decide the lines; true when the view needs repainting.
    bool refreshDeviceLines(ProbeDevice& device, ConnectionStatus before, unsigned tick);
    // Runs fn on the window's thread, unless the poll `tick` was cancelled meanwhile.
    void onWindowThread(unsigned tick, std::function<void()> fn);
    // After a log read that did not reach the end of the log, the next one is whole.
    void keepWholeRead(ProbeDevice& device);
    // Raises the abort flags of the running poll's devices.
    void abortTick();
    // Runs the queued changes if no poll or series runs; false when one does.
    bool applyPendingChanges();
    void setSeriesLabel(const QString& text);

    CKerrovaDoc& doc_;
    std::atomic<int32_t>& pendingViewRequest_;
    QWidget* dialogParent_;
    QTimer* timer_;
    QTimer* growTimer_;
    std::unique_ptr<WorkQueue> worker_;
    // Only the window's thread changes these.
    bool tickRunning_ = false;
    bool seriesRunning_ = false;
    // The running poll; null between polls.
    std::shared_ptr<Tick> tick_;
    std::shared_ptr<Series> series_;
    QPointer<QProgressDialog> seriesProgress_;
    std::function<void()> closeAfterSeries_;
    std::vector<std::function<void()>> pendingChanges_;
    // Counts cancels: what a cancelled poll leaves for the window thread is dropped.
    std::atomic<unsigned> tickNumber_{0};
    int pauseDepth_ = 0;
    AfterPoll afterPoll_;
    BesidePoll besidePoll_;
    bool keepPlaces_ = false;
    TickTimes lastTickTimes_;
};

}  // namespace kerrova
