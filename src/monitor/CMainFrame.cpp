#include "monitor/CMainFrame.h"

#include <malloc.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPrinter>
#include <QStatusTipEvent>
#include <QThreadPool>

#include "monitor/AlarmCenter.h"
#include "monitor/AppIcon.h"
#include "monitor/CKerrovaView.h"
#include "monitor/ChartCommands.h"
#include "monitor/RecentFileList.h"
#include "monitor/StatusLine.h"
#include "monitor/UserMessages.h"
#include "resources/CommandIds.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

// The wait cursor for the document's whole-log reads, which run on the poll
// worker: the cursor changes on the window's thread.
class WaitCursor : public BusyIndicator {
  public:
    void showBusy() override {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::setOverrideCursor(Qt::WaitCursor); }, Qt::QueuedConnection);
    }
    void hideBusy() override {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::restoreOverrideCursor(); }, Qt::QueuedConnection);
    }
};

}  // namespace

CMainFrame::CMainFrame(CKerrovaDoc& doc, QWidget* parent)
    : QMainWindow(parent),
      doc_(doc),
      printer_(std::make_unique<QPrinter>()),
      busy_(std::make_unique<WaitCursor>()) {
    // The toolkit's own pool (its painting splits large fills over it) would take a
    // thread per core, made and ended again every half minute: a few threads that
    // stay keep the program within its bound of threads on any machine.
    QThreadPool::globalInstance()->setMaxThreadCount(kToolkitThreads);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // The exchange pool's threads would each get a heap of their own, whose freed
    // room the program keeps for good: over weeks the resident size only grows.
    ::mallopt(M_ARENA_MAX, kHeapArenas);
    // Left to itself the C library raises that size to the largest block freed (the
    // window's image, a long log's lines), and such blocks then come from the heap,
    // where the small ones that follow them pin the room for good.
    ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    setWindowTitle(text::AppTitle);
    setWindowIcon(appIcon());
    chart_ = new ChartCommands(doc_, this);
    alarms_ = new AlarmCenter(doc_, *this);
    createMenus();
    createToolBar();
    createStatusLine();
    alarms_->attach(*view_);
    view_->setCalibrationPrompt([this](ProbeDevice& device) { runCalibration(device); });
    setStatus(text::DeviceSummary, 255, 255, 255);
    updateProbeMenu();
    doc_.setBusyIndicator(busy_.get());
    resize(900, 600);
}

CMainFrame::~CMainFrame() {
    // The poll worker uses the frame and the document: it ends before either goes.
    view_->scheduler().stopPolling();
    alarms_->finish();
    doc_.setBusyIndicator(nullptr);
}

void CMainFrame::setStatus(const QString& text, int red, int green, int blue) {
    statusLine_->setStatus(text, red, green, blue);
}

void CMainFrame::updateProbeMenu() {
    action(cmd::ProbeCalibrate)->setEnabled(true);
    const bool selected = doc_.manager().current != nullptr;
    for (int command : cmd::kSelectionProbeItems) action(command)->setEnabled(selected);
    action(cmd::ProbeUpdate)->setEnabled(false);
}

// The status line is also where highlighted commands show their prompts.
bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        statusLine_->showPrompt(tip.isEmpty() ? QString::fromLatin1(text::Ready) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    QPointer<CMainFrame> self(this);
    if (!view_->scheduler().mayClose([self] {
            if (self != nullptr) self->close();
        })) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

QStringList CMainFrame::recentFiles() const {
    return RecentFileList::files();
}

void CMainFrame::addRecentFile(const QString& path) {
    RecentFileList::add(path);
    refreshRecentFiles();
}

}  // namespace kerrova
