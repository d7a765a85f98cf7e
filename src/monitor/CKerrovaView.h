#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/WorkQueue.h"
#include "document/CKerrovaDoc.h"
#include "monitor/PrintLayout.h"
#include "operations/OperationContext.h"

class QFileDialog;
class QPainter;
class QPrinter;
class QTimer;

namespace kerrova {

class CMainFrame;

// The scrolling view of the document's lines, and the program's main loop: a timer
// that polls the selected probe, or every probe in summary mode, every two seconds.
// The polls and the Probe operations' exchanges run on a worker thread, one after
// another; the window's thread only starts them, paints and handles input, so a slow
// or silent probe never holds the window.
class CKerrovaView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kPollIntervalMs = 2000;
    // How often the lines of a long read are brought to the screen.
    static constexpr int kGrowRefreshMs = 100;
    // The longest the window waits for a cancelled poll to end; what cannot wait
    // for it is queued (whenWorkerIdle).
    static constexpr int kCancelWaitMs = 100;

    CKerrovaView(CKerrovaDoc& doc, CMainFrame& frame, QWidget* parent = nullptr);
    ~CKerrovaView() override;

    // Sets the scroll range and (re)starts the poll timer. False when no timer runs.
    bool initialUpdate();
    // Starts one poll on the worker, unless one is running or polling is paused:
    // the selected device, or the summary.
    void pollTick();
    // Starts a poll and runs the event loop until it has ended (tests, screenshots);
    // false when it did not end within the time given.
    bool runTick(int timeoutMs = 60000);
    // Tells a running poll to give up at its next exchange and waits for the worker
    // to finish it (the exchanges look at the abort flag every few milliseconds).
    void cancelTick();
    // Cancels a running poll and starts none until resumePolling, for commands that
    // change the devices or the selection; pauses nest.
    void pausePolling();
    void resumePolling();
    // Ends the polling for good: the frame's first step when the window closes.
    void stopPolling();
    bool tickRunning() const { return tickRunning_; }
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
    // Runs a change of the device list now when the worker is idle, else as soon as
    // it has let go: no device is freed or replaced while a poll may use it.
    void whenWorkerIdle(std::function<void()> change);
    bool changesPending() const { return !pendingChanges_.empty(); }
    QTimer* pollTimer() const { return timer_; }
    // Runs on the worker after each poll that was not cancelled, with the followed
    // device (null in summary mode).
    void setAfterPoll(std::function<void(ProbeDevice*)> hook) { afterPoll_ = std::move(hook); }

    // Height of one line on the screen.
    int lineHeight() const;
    // The lines the last paint drew: the first one's index and how many.
    int lastPaintFirst() const { return lastPaintFirst_; }
    int lastPaintCount() const { return lastPaintCount_; }

    // Prints the lines, whole lines per page, in the printer's page range.
    void print(QPrinter* printer);
    // Pages the lines take on this printer.
    int pageCount(QPrinter* printer) const;
    // The save dialog, set up with the proposed name, filter and default extension.
    std::unique_ptr<QFileDialog> makeSaveDialog();
    // File > Save and Save As: asks for a path, then saves there.
    void onSave();
    // Makes the path the document's default file name and writes the file in one step.
    bool saveToPath(const QString& path);

    // Runs the calibration dialog for a device; that dialog installs itself here.
    void setCalibrationPrompt(std::function<void(ProbeDevice&)> prompt) {
        calibrationPrompt_ = std::move(prompt);
    }
    // Set while the calibration dialog opened by painting is on screen.
    std::atomic<bool> calibrationPromptOpen{false};

  signals:
    // Emitted at the end of every poll.
    void pollTicked();
    // Emitted when a poll given up has ended: its reading is a gap, not a sample.
    void pollGivenUp();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    PrintLayout printLayout(QPrinter* printer) const;
    // The worker's side of a poll; true when the view is to be repainted after it.
    bool pollDevice(ProbeDevice& device, unsigned tick);
    // Steps of a device poll that decide the lines; true when the view needs repainting.
    bool refreshDeviceLines(ProbeDevice& device, ConnectionStatus before, unsigned tick);
    bool pollSummary(unsigned tick);
    // After a log read that did not reach the end of the log, the next one is whole.
    void keepWholeRead(ProbeDevice& device);
    // Runs fn on the window's thread, unless the poll `tick` was cancelled meanwhile.
    void onWindowThread(unsigned tick, std::function<void()> fn);
    // Repaints when the worker has added lines since the last look.
    void showGrowingLines();
    // The devices a poll started now would exchange with.
    std::vector<ProbeDevice*> pollTargets() const;
    void raiseAbort(const std::vector<ProbeDevice*>& devices);
    // Runs the queued changes if the worker is idle; false when it is not.
    bool applyPendingChanges();
    void repaintAll();
    void updateScrollRange();
    void showDeviceStatus(const ProbeDevice& device);
    // The status part of painting a device; false when no lines are to be drawn.
    bool paintDeviceStatus(ProbeDevice& device);
    void offerCalibration(ProbeDevice& device);
    void drawLines(QPainter& painter, int firstY, int lastY, int lineHeight, int originY);

    CKerrovaDoc& doc_;
    CMainFrame& frame_;
    QTimer* timer_;
    QTimer* growTimer_;
    std::unique_ptr<WorkQueue> worker_;
    std::atomic<bool> tickRunning_{false};
    std::atomic<bool> seriesRunning_{false};
    // Set once a series has begun writing: nothing may cut its exchanges then.
    std::atomic<bool> seriesWriting_{false};
    std::vector<std::function<void()>> pendingChanges_;
    // Counts cancels: what a cancelled poll leaves for the window thread is dropped.
    std::atomic<unsigned> tickNumber_{0};
    std::vector<ProbeDevice*> tickTargets_;
    int pauseDepth_ = 0;
    size_t shownLineCount_ = 0;
    std::function<void(ProbeDevice&)> calibrationPrompt_;
    std::function<void(ProbeDevice*)> afterPoll_;
    int lastPaintFirst_ = 0;
    int lastPaintCount_ = 0;
    // The path of the last save, as the file system names it.
    std::string savedPath_;
};

}  // namespace kerrova
