/*
 * Shows the document's lines in a scrolling area, prints them and saves them. The scheduler's
 * signals lead to repaintAll() or showGrowingLines(), which mark areas for update; paintEvent()
 * then sets the status line and has drawLines() draw the rows that were exposed. Polls write the
 * lines from a worker, so they are read here under lockLines(). Rows have one fixed height, which
 * ties a line's index to its pixel position throughout.
 */
#include "monitor/CKerrovaView.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/TraceLog.h"
#include "monitor/CMainFrame.h"
#include "monitor/Latin1Text.h"
#include "monitor/UserMessages.h"
#include "operations/FactoryFolder.h"
#include "operations/PendingViewRequest.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

bool isConnected(const ProbeDevice& device) {
    return device.status == ConnectionStatus::Connected;
}

}  // namespace

CKerrovaView::CKerrovaView(CKerrovaDoc& doc, CMainFrame& frame, QWidget* parent)
    : QAbstractScrollArea(parent),
      doc_(doc),
      frame_(frame),
      scheduler_(new PollScheduler(doc, frame.PendingViewRequest, this)) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(scheduler_, &PollScheduler::linesChanged, this, &CKerrovaView::repaintAll);
    connect(scheduler_, &PollScheduler::linesMayGrow, this, &CKerrovaView::showGrowingLines);
    connect(scheduler_, &PollScheduler::statusFound, this,
            [this](const QString& text, int red, int green, int blue) {
                frame_.setStatus(text, red, green, blue);
            });
}

CKerrovaView::~CKerrovaView() {
    // The worker's polls write into the document and signal the frame.
    scheduler_->stopPolling();
}

bool CKerrovaView::initialUpdate() {
    // Sets the range from the lines already there, before polling can add more.
    updateScrollRange();
    if (scheduler_->start()) return true;
    QMessageBox::critical(this, text::AppTitle, text::NoTimer);
    return false;
}

// At least 1, because drawLines() divides by it.
int CKerrovaView::lineHeight() const {
    return std::max(1, viewport()->fontMetrics().lineSpacing());
}

// The scroll range follows the number of lines, so that the end of every log can be
// brought into view; a page step is what the window shows, a line step one line.
void CKerrovaView::updateScrollRange() {
    const int height = lineHeight();
    size_t count = 0;
    {
        // The lock covers just the copying of the count, so whatever the scroll bar's changes set
        // off runs without it.
        auto guard = doc_.lockLines();
        count = doc_.lines.size();
    }
    shownLineCount_ = count;
    // Computed in 64 bits, since a long log could overflow an int. For example, 100 lines of 16
    // pixels in a window of 400 give a maximum of 1600 - 400 = 1200; 20 lines fit, and give 0.
    const long long total = static_cast<long long>(count) * height;
    const int visible = viewport()->height();
    const long long maximum = std::max<long long>(0, total - visible);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, static_cast<int>(std::min<long long>(maximum, INT_MAX)));
    // At least one line, even when the window is lower than that.
    bar->setPageStep(std::max(height, visible));
    bar->setSingleStep(height);
}

void CKerrovaView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

// Repaints everything instead of moving pixels, since drawLines() works out each position from the
// scroll value.
void CKerrovaView::scrollContentsBy(int, int) {
    viewport()->update();
}

void CKerrovaView::showGrowingLines() {
    size_t count = 0;
    {
        auto guard = doc_.lockLines();
        count = doc_.lines.size();
    }
    // Only a different count causes a repaint here; a changed text in an existing line waits for
    // repaintAll().
    if (count != shownLineCount_) repaintAll();
}

// Only the view's contents change with a tick; the status line repaints itself. In
// the summary only the lines that changed since the last tick are drawn again: a
// fleet's silent probes keep theirs.
void CKerrovaView::repaintAll() {
    updateScrollRange();
    if (doc_.manager().current != nullptr) {
        shownSummary_.clear();
        viewport()->update();
        return;
    }
    // Copied under the lock and compared after it is released, so the worker is not held up by the
    // drawing requests.
    std::vector<std::string> now;
    {
        auto guard = doc_.lockLines();
        now.reserve(doc_.lines.size());
        for (size_t i = 0; i < doc_.lines.size(); ++i) now.emplace_back(doc_.lines[i]);
    }
    // With another number of lines, rows may have moved, so comparing them by index would say
    // nothing.
    if (now.size() != shownSummary_.size()) {
        viewport()->update();
    } else {
        const int height = lineHeight();
        const int originY = verticalScrollBar()->value();
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] != shownSummary_[i])
                viewport()->update(0, static_cast<int>(i) * height - originY, viewport()->width(),
                                   height);
    }
    shownSummary_ = std::move(now);
}

void CKerrovaView::showDeviceStatus(const ProbeDevice& device) {
    if (isConnected(device))
        frame_.setStatus(latin1(device.currentStatusText()), 0, 255, 0);
    else
        frame_.setStatus(QString::fromLatin1(statusText(device.status)), 255, 0, 0);
}

void CKerrovaView::paintEvent(QPaintEvent* event) {
    frame_.setWindowTitle(text::AppTitle);
    // Start at zero for each paint; drawLines() adds to them for each exposed rectangle.
    lastPaintFirst_ = 0;
    lastPaintCount_ = 0;
    ProbeDevice* device = doc_.manager().current;
    if (device != nullptr) {
        // What the screen shows is no summary any more.
        shownSummary_.clear();
        // A false result means a status message stands in for the log, so no lines are drawn.
        if (!paintDeviceStatus(*device)) return;
    } else {
        frame_.setStatus(text::Summary, 255, 255, 255);
    }
    QPainter painter(viewport());
    const int originY = verticalScrollBar()->value();
    // Goes through the rectangles one by one, so that two changed rows far apart do not cause all
    // those between to be drawn. The scroll value turns viewport positions into positions in the
    // whole text.
    for (const QRect& exposed : event->region())
        drawLines(painter, originY + exposed.top(), originY + exposed.bottom(), lineHeight(),
                  originY);
}

bool CKerrovaView::paintDeviceStatus(ProbeDevice& device) {
    if (doc_.logSerialNumber == 0 && isConnected(device)) {
        // Set before the folder is checked, so the check and the offer are not repeated with each
        // paint while the number stays nonzero.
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
    scheduler_->calibrationPromptOpen = true;
    ProbeDevice* target = &device;
    QTimer::singleShot(0, this, [this, target] {
        // The user may have switched probes before the timer fires, so the pointer is compared
        // before it is used. The flag is cleared even if no prompt was shown.
        if (calibrationPrompt_ && doc_.manager().current == target) calibrationPrompt_(*target);
        scheduler_->calibrationPromptOpen = false;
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
        // drawText() takes the baseline, so the ascent is added to the row's top.
        painter.drawText(0, top + ascent, latin1(doc_.lines[static_cast<size_t>(i)]));
    }
    if (last >= first) {
        // The first rectangle that draws lines sets the start; the count is a sum, so a line
        // touched by two rectangles counts twice.
        if (lastPaintCount_ == 0) lastPaintFirst_ = static_cast<int>(first);
        lastPaintCount_ += static_cast<int>(last - first + 1);
    }
}

PrintLayout CKerrovaView::printLayout(QPrinter* printer) const {
    // Measured for the printer, whose resolution differs from the screen's; the screen's line
    // height would give wrong page breaks.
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
    // Zero means the user chose no limit. A choice of 3 to 99 in a text of 10 pages prints 3 to
    // 10.
    if (printer->fromPage() > 0) from = std::max(from, printer->fromPage());
    if (printer->toPage() > 0) to = std::min(to, printer->toPage());
    // Taken after printLayout(), which locks the lines itself, and held to the end so that no poll
    // changes them between pages.
    auto guard = doc_.lockLines();
    // No pages, no sheet.
    if (doc_.lines.empty() || from > to) return;
    QPainter painter;
    if (!painter.begin(printer)) return;
    painter.setFont(QFont(font(), printer));
    const int height = std::max(1, painter.fontMetrics().lineSpacing());
    const int ascent = painter.fontMetrics().ascent();
    for (int page = from; page <= to; ++page) {
        // begin() has already opened the first sheet.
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
    // Equality with savedPath_ tells which of the two encodings the name is in.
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
    // Stored in both places even if the write then fails, so the next dialog proposes this path
    // again and decodes it as a file name.
    savedPath_ = QFile::encodeName(path).toStdString();
    {
        auto guard = doc_.lockLines();
        doc_.defaultFileName = savedPath_;
    }
    return doc_.saveTo(savedPath_);
}

}  // namespace kerrova
