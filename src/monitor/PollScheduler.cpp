#include "monitor/PollScheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/ExchangePool.h"
#include "base/TraceLog.h"
#include "document/AlarmWatch.h"
#include "monitor/Latin1Text.h"
#include "operations/PendingViewRequest.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

namespace {

bool isConnected(const ProbeDevice& device) {
    return device.status == ConnectionStatus::Connected;
}

}  // namespace

// One poll: what it took when it started. Only the worker's job and the window's
// end of the poll hold it.
struct PollScheduler::Tick {
    unsigned number = 0;
    ProbeDevice* followed = nullptr;
    std::vector<ProbeDevice*> devices;
    TickTimes times;  // written by the worker before the window's end of the poll
    PollEnd end;      // for the work beside the followed device's poll
};

bool PollScheduler::PollEnd::waitFor(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_; });
}

bool PollScheduler::PollEnd::cancelled() const {
    std::lock_guard guard(mutex_);
    return cancelled_;
}

void PollScheduler::PollEnd::signal(bool cancelled) {
    {
        std::lock_guard guard(mutex_);
        ended_ = true;
        cancelled_ = cancelled_ || cancelled;
    }
    changed_.notify_all();
}

namespace {

int msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

}  // namespace

// What the progress window's Cancel and the procedure's first write share: a Cancel
// counts only before that write.
struct PollScheduler::Series {
    explicit Series(ProbeDevice& device) : device(device) {}
    ProbeDevice& device;
    std::mutex mutex;
    std::atomic<bool> cancel{false};
    bool writing = false;
    bool cancelled = false;

    // The progress window's Cancel; nothing once the writing has begun. Under mutex.
    void cancelUnlessWriting() {
        if (writing) return;
        cancelled = true;
        cancel = true;
        device.protocol.abortRequested = true;
    }
};

PollScheduler::PollScheduler(CKerrovaDoc& doc, std::atomic<int32_t>& pendingViewRequest,
                             QWidget* dialogParent)
    : QObject(dialogParent),
      doc_(doc),
      pendingViewRequest_(pendingViewRequest),
      dialogParent_(dialogParent),
      timer_(new QTimer(this)),
      growTimer_(new QTimer(this)),
      worker_(std::make_unique<WorkQueue>()) {
    timer_->setObjectName(QStringLiteral("poll timer"));
    growTimer_->setObjectName(QStringLiteral("growing lines timer"));
    timer_->setInterval(kPollIntervalMs);
    connect(timer_, &QTimer::timeout, this, &PollScheduler::pollTick);
    growTimer_->setInterval(kGrowRefreshMs);
    connect(growTimer_, &QTimer::timeout, this, &PollScheduler::linesMayGrow);
}

PollScheduler::~PollScheduler() {
    stopPolling();
}

bool PollScheduler::start() {
    if (!worker_) return false;
    timer_->start();
    return timer_->isActive();
}

void PollScheduler::abortTick() {
    if (!tick_) return;
    tick_->end.signal(true);
    for (ProbeDevice* device : tick_->devices) device->protocol.abortRequested = true;
}

void PollScheduler::pollTick() {
    if (!worker_ || pauseDepth_ > 0 || tickRunning_ || seriesRunning_) return;
    applyPendingChanges();
    auto tick = std::make_shared<Tick>();
    tick->number = tickNumber_;
    tick->followed = doc_.manager().current;
    // Every device: while one is followed, the alarm watch asks the others beside its poll.
    for (const auto& device : doc_.manager().devices) tick->devices.push_back(device.get());
    // A cancelled poll left its abort raised; this one starts afresh. A device that
    // someone suspended keeps its flag: the poll leaves it alone.
    for (ProbeDevice* device : tick->devices) {
        if (!device->suspended) device->protocol.abortRequested = false;
        if (keepPlaces_) device->place.keep(device->logStream());
    }
    tick_ = tick;
    tickRunning_ = true;
    growTimer_->start();
    worker_->post([this, tick] {
        ProbeDevice* device = tick->followed;
        // The repaint comes once the poll is over, as the reading line is then new too.
        bool repaint = true;
        const auto started = std::chrono::steady_clock::now();
        if (device != nullptr && besidePoll_ && tick->devices.size() > 1) {
            // The followed probe's poll and the work beside it, side by side; the
            // poll goes on only once both have ended, so neither outlives the list.
            ExchangePool::shared().forEach(2, [&](size_t job) {
                if (job == 0) {
                    repaint = pollDevice(*device, tick->number);
                    tick->end.signal();
                } else {
                    besidePoll_(device, tick->devices, tick->end);
                }
            });
        } else if (device != nullptr) {
            repaint = pollDevice(*device, tick->number);
        } else if (doc_.loggingSuspended == 0) {
            doc_.buildSummary(tick->devices);
            // The summary goes on screen at once; the alarm watch reads on after it.
            repaint = false;
            onWindowThread(tick->number, [this] { emit linesChanged(); });
        }
        tick->times.readMs = msSince(started);
        if (afterPoll_) afterPoll_(device, tick->devices, tick->number != tickNumber_);
        tick->times.afterMs = msSince(started) - tick->times.readMs;
        QMetaObject::invokeMethod(
            this, [this, tick, repaint] { endTick(tick, repaint); }, Qt::QueuedConnection);
    });
}

// The window's end of a poll: from here on no one uses the devices it took.
void PollScheduler::endTick(const std::shared_ptr<Tick>& tick, bool repaint) {
    if (tick_ != tick) return;  // polling has stopped meanwhile
    tick_.reset();
    tickRunning_ = false;
    lastTickTimes_ = tick->times;
    growTimer_->stop();
    applyPendingChanges();
    // A cancelled poll has not ended as a poll: nothing of it is shown, and the
    // chart gets a gap for it.
    if (tick->number != tickNumber_) {
        emit pollGivenUp();
        return;
    }
    if (repaint) emit linesChanged();
    emit pollTicked();
}

bool PollScheduler::runTick(int timeoutMs) {
    bool ended = false;
    QEventLoop loop;
    QMetaObject::Connection watch = connect(this, &PollScheduler::pollTicked, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    pollTick();
    if (!ended) loop.exec();
    disconnect(watch);
    // What the poll's end asked for (the repaint) is done before the caller looks.
    QCoreApplication::processEvents();
    return ended;
}

void PollScheduler::cancelTick() {
    if (!worker_) return;
    ++tickNumber_;
    abortTick();
    growTimer_->stop();
    if (!tickRunning_) return;
    if (!worker_->waitIdle(kCancelWaitMs)) {
        TraceLog("PollScheduler: the poll did not end within %d ms of its cancel\r\n",
                 kCancelWaitMs);
        return;
    }
    // The worker has let go of the poll's devices: the poll ends here, and its own
    // end, still on its way, finds it over.
    tick_.reset();
    tickRunning_ = false;
    emit pollGivenUp();
}

void PollScheduler::pausePolling() {
    ++pauseDepth_;
    cancelTick();
}

void PollScheduler::resumePolling() {
    if (pauseDepth_ > 0) --pauseDepth_;
}

bool PollScheduler::applyPendingChanges() {
    if (pendingChanges_.empty()) return true;
    if (tickRunning_ || seriesRunning_ || !worker_) return false;
    auto changes = std::move(pendingChanges_);
    pendingChanges_.clear();
    for (auto& change : changes) change();
    return true;
}

void PollScheduler::changeDevices(std::function<void()> change) {
    pendingChanges_.push_back(std::move(change));
    // The running poll gives up, so the change waits no longer than its next exchange.
    if (tickRunning_) cancelTick();
    if (!applyPendingChanges())
        TraceLog("PollScheduler: a device change waits for the worker to let go\r\n");
}

void PollScheduler::stopPolling() {
    if (!worker_) return;
    timer_->stop();
    growTimer_->stop();
    ++tickNumber_;
    abortTick();
    if (series_) {
        // A series that has begun writing runs to its end.
        std::lock_guard guard(series_->mutex);
        series_->cancelUnlessWriting();
    }
    worker_.reset();  // waits for the poll, which now gives up at its next wait
    // The poll's list of devices ends with it.
    tick_.reset();
    tickRunning_ = false;
}

bool PollScheduler::mayClose(std::function<void()> close) {
    if (!seriesRunning_ || !series_) return true;
    closeAfterSeries_ = std::move(close);
    bool writing = false;
    {
        std::lock_guard guard(series_->mutex);
        series_->cancelUnlessWriting();
        writing = series_->writing;
    }
    if (writing)
        setSeriesLabel(QString::fromLatin1(text::WritingProbe) + QLatin1Char('\n') +
                       QString::fromLatin1(text::ClosingAfterWriting));
    return false;
}

void PollScheduler::setSeriesLabel(const QString& text) {
    if (seriesProgress_ == nullptr) return;
    seriesProgress_->setLabelText(text);
    if (QPushButton* button = seriesProgress_->findChild<QPushButton*>()) button->setEnabled(false);
    seriesProgress_->show();
}

bool PollScheduler::runSeries(ProbeDevice& device, const QString& title, const QString& label,
                              OperationContext context,
                              const std::function<void(const OperationContext&)>& procedure) {
    if (!worker_ || seriesRunning_) return false;
    cancelTick();
    seriesRunning_ = true;
    QProgressDialog progress(label, QString(), 0, 0, dialogParent_);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), &progress);
    progress.setCancelButton(cancelButton);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    auto state = std::make_shared<Series>(device);
    series_ = state;
    seriesProgress_ = &progress;
    connect(&progress, &QProgressDialog::canceled, this, [state] {
        std::lock_guard guard(state->mutex);
        state->cancelUnlessWriting();
    });
    context.cancel = &state->cancel;
    context.writing = [this, state] {
        {
            std::lock_guard guard(state->mutex);
            state->writing = true;
            // A Cancel that came too late to stop the procedure cuts nothing now.
            state->cancelled = false;
            state->device.protocol.abortRequested = false;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                QString text = QString::fromLatin1(text::WritingProbe);
                if (closeAfterSeries_)
                    text += QLatin1Char('\n') + QString::fromLatin1(text::ClosingAfterWriting);
                setSeriesLabel(text);
            },
            Qt::QueuedConnection);
    };
    std::atomic<bool> ended{false};
    worker_->post([&procedure, &context, &ended, state, this] {
        {
            // The cancelled poll before it has ended: the device's abort is the series' own now.
            std::lock_guard guard(state->mutex);
            if (!state->cancelled) state->device.protocol.abortRequested = false;
        }
        {
            std::lock_guard guard(state->device.lock);
            procedure(context);
        }
        ended = true;
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    progress.show();
    // Sleeps until an event comes (the worker's wake-up among them): the overload
    // with a time limit returns at once when nothing waits, and would spin.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    progress.reset();
    seriesProgress_ = nullptr;
    series_.reset();
    seriesRunning_ = false;
    bool done = true;
    {
        std::lock_guard guard(state->mutex);
        if (state->cancelled) device.protocol.abortRequested = false;
        done = !state->cancelled;
    }
    applyPendingChanges();
    if (closeAfterSeries_) QTimer::singleShot(0, this, std::exchange(closeAfterSeries_, nullptr));
    return done;
}

void PollScheduler::onWindowThread(unsigned tick, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this,
        [this, tick, fn = std::move(fn)] {
            if (tick == tickNumber_) fn();
        },
        Qt::QueuedConnection);
}

bool PollScheduler::pollDevice(ProbeDevice& device, unsigned tick) {
    const ConnectionStatus before = device.status;
    std::lock_guard guard(device.lock);
    bool justConnected = false;
    if (!isConnected(device) && !device.suspended) {
        device.logReadable = true;
        justConnected = device.connect() == 0;
    }
    if (keepPlaces_ && isConnected(device) && !device.suspended) {
        // Another probe at the address is a first contact, and shows its own header.
        const int identity = AlarmWatch::identify(device, justConnected);
        if (identity < 0) device.markConnectFailed();
        if (identity > 0) device.rereadLog = true;
    }
    // Someone else (a firmware update, a transport switch) owns the probe.
    if (device.suspended) return false;
    bool repaint = refreshDeviceLines(device, before, tick);
    if (keepPlaces_ && isConnected(device) && device.place.unconfirmed() &&
        AlarmWatch::identify(device, false) > 0) {
        // Another probe handed out what was read: its own log and header, at once.
        device.rereadLog = false;
        doc_.getLogEntries();
        keepWholeRead(device);
        repaint = true;
    }
    doc_.updateReading(&device);
    return repaint;
}

bool PollScheduler::refreshDeviceLines(ProbeDevice& device, ConnectionStatus before,
                                       unsigned tick) {
    std::atomic<int32_t>& pending = pendingViewRequest_;
    const bool connected = isConnected(device);
    // Taken in one step: a request the window stores meanwhile stays for the next tick.
    const bool reload = takeViewRequest(pending, request::ReloadLog);
    if (reload || (before != ConnectionStatus::Connected && connected)) doc_.clearLines();
    // The log-cleared messages stay on screen; painting shows them.
    if (pending == request::LogClearedPowerDown || doc_.loggingSuspended != 0) return true;
    // The status as it is at this step, shown on the window's thread.
    const bool green = isConnected(device);
    const QString status =
        green ? latin1(device.currentStatusText()) : QString::fromLatin1(statusText(device.status));
    onWindowThread(tick, [this, green, status] {
        emit statusFound(status, green ? 0 : 255, green ? 255 : 0, 0);
    });
    if (!connected) {
        doc_.clearLines();
        return true;
    }
    // The record a cut read carried is gone (the probe answered another request
    // before the cut one was sent again): only a whole read brings its line back.
    if (device.protocol.takeCutReadLost()) device.rereadLog = true;
    // The place-keeper needs the log from its start (a first contact, a place lost).
    if (keepPlaces_ && device.place.needsRewind() && !calibrationPromptOpen) device.rereadLog = true;
    if (device.rereadLog.exchange(false) || (doc_.lines.empty() && !calibrationPromptOpen)) {
        doc_.getLogEntries();
        keepWholeRead(device);
        return !doc_.lines.empty();
    }
    const bool following = !doc_.lines.empty();
    const bool grown = doc_.readNewEntries(false) != 0;
    if (following) keepWholeRead(device);
    if (keepPlaces_ && device.place.needsRewind() && isConnected(device) &&
        !calibrationPromptOpen) {
        // The log went back under the read (a restart, another client): the lines
        // read on are not the log, and the whole read finds the place again.
        doc_.getLogEntries();
        keepWholeRead(device);
        return true;
    }
    return grown;
}

// A read cut by the link goes on where it stopped at the next poll: the cut request
// is sent again first and the probe answers it with the same record, so a long log
// on a lossy link is read whole in the end instead of from its start at every cut.
// A read given up otherwise, or whose cut record is gone, may have dropped a line:
// only a whole read brings it back, and meanwhile the lines are not taken as the log.
void PollScheduler::keepWholeRead(ProbeDevice& device) {
    if (device.protocol.takeCutReadLost()) {
        device.rereadLog = true;
        doc_.reachedEndOfLog = false;
        return;
    }
    if (!doc_.reachedEndOfLog && !device.protocol.readCut()) device.rereadLog = true;
}

}  // namespace kerrova
