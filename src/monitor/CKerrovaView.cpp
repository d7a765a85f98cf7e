#include "monitor/CKerrovaView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "base/TraceLog.h"
#include "monitor/CMainFrame.h"
#include "monitor/UserMessages.h"
#include "operations/FactoryFolder.h"
#include "operations/PendingViewRequest.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool isConnected(const ProbeDevice& device) {
    return device.status == ConnectionStatus::Connected;
}

}  // namespace

CKerrovaView::CKerrovaView(CKerrovaDoc& doc, CMainFrame& frame, QWidget* parent)
    : QAbstractScrollArea(parent),
      doc_(doc),
      frame_(frame),
      timer_(new QTimer(this)),
      growTimer_(new QTimer(this)),
      worker_(std::make_unique<WorkQueue>()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    timer_->setInterval(kPollIntervalMs);
    connect(timer_, &QTimer::timeout, this, &CKerrovaView::pollTick);
    growTimer_->setInterval(kGrowRefreshMs);
    connect(growTimer_, &QTimer::timeout, this, &CKerrovaView::showGrowingLines);
}

CKerrovaView::~CKerrovaView() {
    stopPolling();
}

bool CKerrovaView::initialUpdate() {
    updateScrollRange();
    timer_->start();
    if (timer_->isActive()) return true;
    QMessageBox::critical(this, text::AppTitle, text::NoTimer);
    return false;
}

int CKerrovaView::lineHeight() const {
    return std::max(1, viewport()->fontMetrics().lineSpacing());
}

// The scroll range follows the number of lines, so that the end of every log can be
// brought into view; a page step is what the window shows, a line step one line.
void CKerrovaView::updateScrollRange() {
    const int height = lineHeight();
    size_t count = 0;
    {
        auto guard = doc_.lockLines();
        count = doc_.lines.size();
    }
    shownLineCount_ = count;
    const long long total = static_cast<long long>(count) * height;
    const int visible = viewport()->height();
    const long long maximum = std::max<long long>(0, total - visible);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<long long>(maximum, INT_MAX)));
    bar->setPageStep(std::max(height, visible));
    bar->setSingleStep(height);
}

void CKerrovaView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void CKerrovaView::scrollContentsBy(int, int) {
    viewport()->update();
}

// Every device: while one is followed, the alarm watch asks the others after the poll.
std::vector<ProbeDevice*> CKerrovaView::pollTargets() const {
    std::vector<ProbeDevice*> all;
    for (const auto& device : doc_.manager().devices) all.push_back(device.get());
    return all;
}

void CKerrovaView::raiseAbort(const std::vector<ProbeDevice*>& devices) {
    for (ProbeDevice* device : devices) device->protocol.abortRequested = true;
}

void CKerrovaView::pollTick() {
    if (!worker_ || pauseDepth_ > 0 || tickRunning_ || seriesRunning_) return;
    if (!applyPendingChanges()) return;
    tickRunning_ = true;
    const unsigned tick = tickNumber_;
    tickTargets_ = pollTargets();
    // A cancelled poll left its abort raised; this one starts afresh. A device that
    // someone suspended keeps its flag: the poll leaves it alone.
    for (ProbeDevice* device : tickTargets_)
        if (!device->suspended) device->protocol.abortRequested = false;
    ProbeDevice* device = doc_.manager().current;
    growTimer_->start();
    worker_->post([this, device, tick] {
        // The repaint comes once the poll is over, as the reading line is then new too.
        const bool repaint = device != nullptr ? pollDevice(*device, tick) : pollSummary(tick);
        if (afterPoll_ && tick == tickNumber_) afterPoll_(device);
        tickRunning_ = false;
        QMetaObject::invokeMethod(
            this,
            [this, repaint, tick] {
                if (!tickRunning_) growTimer_->stop();
                // The job is at its end: a change queued meanwhile can go ahead.
                if (!pendingChanges_.empty() && worker_ && worker_->waitIdle(kCancelWaitMs))
                    applyPendingChanges();
                // A cancelled poll has not ended as a poll: nothing of it is shown,
                // and the chart gets a gap for it.
                if (tick != tickNumber_) {
                    emit pollGivenUp();
                    return;
                }
                if (repaint) repaintAll();
                emit pollTicked();
            },
            Qt::QueuedConnection);
    });
}

bool CKerrovaView::runTick(int timeoutMs) {
    bool ended = false;
    QMetaObject::Connection watch =
        connect(this, &CKerrovaView::pollTicked, this, [&ended] { ended = true; });
    pollTick();
    QDeadlineTimer deadline(timeoutMs);
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    disconnect(watch);
    return ended;
}

void CKerrovaView::cancelTick() {
    if (!worker_) return;
    ++tickNumber_;
    if (tickRunning_) raiseAbort(tickTargets_);
    if (!worker_->waitIdle(kCancelWaitMs))
        TraceLog("CKerrovaView: the poll did not end within %d ms of its cancel\r\n",
                 kCancelWaitMs);
    growTimer_->stop();
}

void CKerrovaView::pausePolling() {
    ++pauseDepth_;
    cancelTick();
}

void CKerrovaView::resumePolling() {
    if (pauseDepth_ > 0) --pauseDepth_;
}

bool CKerrovaView::applyPendingChanges() {
    if (pendingChanges_.empty()) return true;
    if (tickRunning_ || seriesRunning_ || !worker_ || !worker_->idle()) return false;
    auto changes = std::move(pendingChanges_);
    pendingChanges_.clear();
    for (auto& change : changes) change();
    return true;
}

void CKerrovaView::whenWorkerIdle(std::function<void()> change) {
    pendingChanges_.push_back(std::move(change));
    if (!applyPendingChanges())
        TraceLog("CKerrovaView: a device change waits for the worker to let go\r\n");
}

void CKerrovaView::stopPolling() {
    if (!worker_) return;
    timer_->stop();
    ++tickNumber_;
    // A series that has begun writing runs to its end.
    if (!seriesWriting_) raiseAbort(tickTargets_);
    worker_.reset();  // waits for the poll, which now gives up at its next wait
}

namespace {

// What the progress window's Cancel and the procedure's first write share: a Cancel
// counts only before that write.
struct SeriesState {
    std::mutex mutex;
    std::atomic<bool> cancel{false};
    bool writing = false;
    bool cancelled = false;
};

}  // namespace

bool CKerrovaView::runSeries(ProbeDevice& device, const QString& title, const QString& label,
                             OperationContext context,
                             const std::function<void(const OperationContext&)>& procedure) {
    if (!worker_) return false;
    cancelTick();
    seriesRunning_ = true;
    device.protocol.abortRequested = false;
    QProgressDialog progress(label, QString(), 0, 0, this);
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), &progress);
    progress.setCancelButton(cancelButton);
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    auto state = std::make_shared<SeriesState>();
    connect(&progress, &QProgressDialog::canceled, this, [&device, state] {
        std::lock_guard guard(state->mutex);
        if (state->writing) return;
        state->cancelled = true;
        state->cancel = true;
        device.protocol.abortRequested = true;
    });
    context.cancel = &state->cancel;
    QPointer<QProgressDialog> shown(&progress);
    context.writing = [this, &device, state, shown] {
        {
            std::lock_guard guard(state->mutex);
            state->writing = true;
            // A Cancel that came too late to stop the procedure cuts nothing now.
            state->cancelled = false;
            seriesWriting_ = true;
            device.protocol.abortRequested = false;
        }
        QMetaObject::invokeMethod(
            this,
            [shown] {
                if (shown == nullptr) return;
                shown->setLabelText(QString::fromLatin1(text::WritingProbe));
                if (QPushButton* button = shown->findChild<QPushButton*>())
                    button->setEnabled(false);
                shown->show();
            },
            Qt::QueuedConnection);
    };
    std::atomic<bool> ended{false};
    worker_->post([&device, &procedure, &context, &ended, this] {
        {
            std::lock_guard guard(device.lock);
            procedure(context);
        }
        ended = true;
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    progress.show();
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    progress.reset();
    seriesRunning_ = false;
    seriesWriting_ = false;
    std::lock_guard guard(state->mutex);
    if (state->cancelled) device.protocol.abortRequested = false;
    return !state->cancelled;
}

void CKerrovaView::showGrowingLines() {
    size_t count = 0;
    {
        auto guard = doc_.lockLines();
        count = doc_.lines.size();
    }
    if (count != shownLineCount_) repaintAll();
}

void CKerrovaView::onWindowThread(unsigned tick, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this,
        [this, tick, fn = std::move(fn)] {
            if (tick == tickNumber_) fn();
        },
        Qt::QueuedConnection);
}

bool CKerrovaView::pollDevice(ProbeDevice& device, unsigned tick) {
    const ConnectionStatus before = device.status;
    std::lock_guard guard(device.lock);
    if (!isConnected(device) && !device.suspended) {
        device.logReadable = true;
        device.connect();
    }
    // Someone else (a firmware update, a transport switch) owns the probe.
    if (device.suspended) return false;
    const bool repaint = refreshDeviceLines(device, before, tick);
    doc_.updateReading(&device);
    return repaint;
}

bool CKerrovaView::refreshDeviceLines(ProbeDevice& device, ConnectionStatus before, unsigned tick) {
    std::atomic<int32_t>& pending = frame_.PendingViewRequest;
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
        frame_.setStatus(status, green ? 0 : 255, green ? 255 : 0, 0);
    });
    if (!connected) {
        doc_.clearLines();
        return true;
    }
    if (device.rereadLog.exchange(false) || (doc_.lines.empty() && !calibrationPromptOpen)) {
        doc_.getLogEntries();
        keepWholeRead(device);
        return !doc_.lines.empty();
    }
    const bool following = !doc_.lines.empty();
    const bool grown = doc_.readNewEntries(false) != 0;
    if (following) keepWholeRead(device);
    return grown;
}

// A read cut short (given up on purpose, or an exchange that failed) may have
// dropped the answer that carried a record the probe has already handed out: only
// a whole read brings that line back.
void CKerrovaView::keepWholeRead(ProbeDevice& device) {
    if (!doc_.reachedEndOfLog) device.rereadLog = true;
}

bool CKerrovaView::pollSummary(unsigned) {
    if (doc_.loggingSuspended == 0) doc_.buildSummary();
    return true;
}

// Only the view's contents change with a tick; the status line repaints itself.
void CKerrovaView::repaintAll() {
    updateScrollRange();
    viewport()->update();
}

void CKerrovaView::showDeviceStatus(const ProbeDevice& device) {
    if (isConnected(device))
        frame_.setStatus(latin1(device.currentStatusText()), 0, 255, 0);
    else
        frame_.setStatus(QString::fromLatin1(statusText(device.status)), 255, 0, 0);
}

void CKerrovaView::paintEvent(QPaintEvent* event) {
    frame_.setWindowTitle(text::AppTitle);
    lastPaintFirst_ = 0;
    lastPaintCount_ = 0;
    ProbeDevice* device = doc_.manager().current;
    if (device != nullptr) {
        if (!paintDeviceStatus(*device)) return;
    } else {
        frame_.setStatus(text::Summary, 255, 255, 255);
    }
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    const int originY = verticalScrollBar()->value();
    drawLines(painter, originY + exposed.top(), originY + exposed.bottom(), lineHeight(), originY);
}

bool CKerrovaView::paintDeviceStatus(ProbeDevice& device) {
    if (doc_.logSerialNumber == 0 && isConnected(device)) {
        doc_.logSerialNumber = 1;
        if (factoryFolderExists()) offerCalibration(device);
    }
    if (takeViewRequest(frame_.PendingViewRequest, request::LogClearedPowerDown)) {
        frame_.setStatus(text::LogClearedContinuing, 0, 255, 0);
        return false;
    }
    if (doc_.loggingSuspended != 0) {
        frame_.setStatus(text::LogClearedUntilPowerOn, 255, 0, 0);
        return false;
    }
    showDeviceStatus(device);
    return true;
}

// A dialog cannot run inside a paint: it opens as soon as the paint is over, and
// the flag already keeps the ticks from starting a whole-log read meanwhile.
void CKerrovaView::offerCalibration(ProbeDevice& device) {
    calibrationPromptOpen = true;
    ProbeDevice* target = &device;
    QTimer::singleShot(0, this, [this, target] {
        if (calibrationPrompt_ && doc_.manager().current == target) calibrationPrompt_(*target);
        calibrationPromptOpen = false;
    });
}

void CKerrovaView::drawLines(QPainter& painter, int firstY, int lastY, int height, int originY) {
    auto guard = doc_.lockLines();
    const long long count = static_cast<long long>(doc_.lines.size());
    if (count == 0 || lastY < firstY) return;
    const long long first = std::max(0, firstY) / height;
    const long long last = std::min<long long>(count - 1, std::max(0, lastY) / height);
    const int ascent = painter.fontMetrics().ascent();
    for (long long i = first; i <= last; ++i) {
        const int top = static_cast<int>(i * height - originY);
        painter.drawText(0, top + ascent, latin1(doc_.lines[static_cast<size_t>(i)]));
    }
    if (last >= first) {
        lastPaintFirst_ = static_cast<int>(first);
        lastPaintCount_ = static_cast<int>(last - first + 1);
    }
}

PrintLayout CKerrovaView::printLayout(QPrinter* printer) const {
    const QFontMetrics metrics(QFont(font(), printer));
    size_t count = 0;
    {
        auto guard = doc_.lockLines();
        count = doc_.lines.size();
    }
    return PrintLayout::make(static_cast<int>(count), printer->height(),
                             std::max(1, metrics.lineSpacing()));
}

int CKerrovaView::pageCount(QPrinter* printer) const {
    return printLayout(printer).pageCount();
}

void CKerrovaView::print(QPrinter* printer) {
    const PrintLayout layout = printLayout(printer);
    int from = 1;
    int to = layout.pageCount();
    if (printer->fromPage() > 0) from = std::max(from, printer->fromPage());
    if (printer->toPage() > 0) to = std::min(to, printer->toPage());
    auto guard = doc_.lockLines();
    // No pages, no sheet.
    if (doc_.lines.empty() || from > to) return;
    QPainter painter;
    if (!painter.begin(printer)) return;
    painter.setFont(QFont(font(), printer));
    const int height = std::max(1, painter.fontMetrics().lineSpacing());
    const int ascent = painter.fontMetrics().ascent();
    for (int page = from; page <= to; ++page) {
        if (page > from) printer->newPage();
        const int first = layout.firstLine(page);
        for (int k = 0; k < layout.linesOnPage(page); ++k)
            painter.drawText(0, k * height + ascent,
                             latin1(doc_.lines[static_cast<size_t>(first + k)]));
    }
    painter.end();
}

std::unique_ptr<QFileDialog> CKerrovaView::makeSaveDialog() {
    // The name the document proposes is made of the probe's location, a Latin-1
    // text; a name the user chose before is a path of the file system.
    std::string proposedName;
    {
        auto guard = doc_.lockLines();
        proposedName = doc_.defaultFileName;
    }
    const QString proposed = proposedName == savedPath_
                                 ? QFile::decodeName(QByteArray::fromStdString(savedPath_))
                                 : QString::fromLatin1(proposedName);
    auto dialog = std::make_unique<QFileDialog>(&frame_, QString(), proposed);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(QString(text::SaveFilter).split(QStringLiteral(";;")));
    dialog->setDefaultSuffix(text::SaveDefaultSuffix);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

void CKerrovaView::onSave() {
    auto dialog = makeSaveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    const QString path = dialog->selectedFiles().first();
    if (!saveToPath(path)) reportSaveFailure(&frame_, path, errno);
}

bool CKerrovaView::saveToPath(const QString& path) {
    savedPath_ = QFile::encodeName(path).toStdString();
    {
        auto guard = doc_.lockLines();
        doc_.defaultFileName = savedPath_;
    }
    return doc_.saveTo(savedPath_);
}

}  // namespace kerrova
