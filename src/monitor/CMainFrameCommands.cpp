// The main frame's command handlers: files, printing, the device list, help.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QUrl>

#include "devices/DeviceListFile.h"
#include "monitor/CAboutDlg.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogAdd.h"
#include "monitor/DialogProbe.h"
#include "monitor/DialogRecover.h"
#include "monitor/DialogRemove.h"
#include "monitor/UserMessages.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

// The commands below change the devices, the selection or the unit, which a poll
// running on the worker reads: no poll runs while they do.
class PollPause {
  public:
    explicit PollPause(CKerrovaView& view) : scheduler_(view.scheduler()) {
        scheduler_.pausePolling();
    }
    ~PollPause() { scheduler_.resumePolling(); }
    PollPause(const PollPause&) = delete;
    PollPause& operator=(const PollPause&) = delete;

  private:
    PollScheduler& scheduler_;
};

}  // namespace

QString CMainFrame::helpPath() {
    return QDir(helpFolder()).filePath(text::HelpFile);
}

// A page in the current directory comes first, as it always has; then the one
// installed with the program.
QString CMainFrame::driverHelpPath() {
    const QString local = QDir::current().absoluteFilePath(text::DriverHelpFile);
    return QFileInfo::exists(local) ? local : QDir(helpFolder()).filePath(text::DriverHelpFile);
}

// New and Open keep the document and its lines; the view starts over.
void CMainFrame::onNew() {
    view_->initialUpdate();
}

void CMainFrame::onOpen() {
    const QString path = QFileDialog::getOpenFileName(this);
    if (path.isEmpty()) return;
    addRecentFile(path);
    view_->initialUpdate();
}

void CMainFrame::onOpenRecent(int index) {
    const QStringList files = recentFiles();
    if (index < 0 || index >= files.size()) return;
    addRecentFile(files[index]);
    view_->initialUpdate();
}

void CMainFrame::onPrint() {
    // The pages on offer are those of the lines now; a range chosen for one print
    // job does not carry over to the next print or preview.
    printer_->setFromTo(0, 0);
    QPrintDialog dialog(printer_.get(), this);
    dialog.setMinMax(1, std::max(1, view_->pageCount(printer_.get())));
    if (dialog.exec() == QDialog::Accepted) view_->print(printer_.get());
    printer_->setFromTo(0, 0);
}

void CMainFrame::onPrintPreview() {
    printer_->setFromTo(0, 0);
    QPrintPreviewDialog preview(printer_.get(), this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, view_, &CKerrovaView::print);
    preview.exec();
}

void CMainFrame::onPrintSetup() {
    QPageSetupDialog dialog(printer_.get(), this);
    dialog.exec();
}

void CMainFrame::onCelsius() {
    PollPause pause(*view_);
    // The poll formats its lines in the unit: it changes between polls.
    view_->scheduler().changeDevices([this] {
        toggleTemperatureUnit(doc_.manager(), doc_.folder());
        PendingViewRequest = request::ReloadLog;
        refreshCelsiusCheck();
    });
}

void CMainFrame::onSummary() {
    PollPause pause(*view_);
    view_->scheduler().changeDevices([this] {
        doc_.manager().current = nullptr;
        updateProbeMenu();
        leaveDeviceLogState();
    });
}

// The logging-suspended flag belongs to the log of the device that was shown; left
// set in summary mode it would hold the summary for good, as nothing there reads it
// again.
void CMainFrame::leaveDeviceLogState() {
    if (doc_.manager().current == nullptr) doc_.loggingSuspended = 0;
}

void CMainFrame::onAddDevice() {
    PollPause pause(*view_);
    DialogAdd dialog(doc_.manager(), this);
    dialog.setAdder([this](std::unique_ptr<ProbeDevice> device) {
        // A function to run later is copied: the device travels in a shared box.
        auto box = std::make_shared<std::unique_ptr<ProbeDevice>>(std::move(device));
        view_->scheduler().changeDevices(
            [this, box] { doc_.manager().addDevice(std::move(*box)); });
    });
    dialog.exec();
    // Even a cancelled Add writes the list anew, as it always has.
    view_->scheduler().changeDevices([this] { doc_.manager().listChanged = true; });
}

void CMainFrame::onRemoveDevice() {
    PollPause pause(*view_);
    DialogRemove dialog(doc_.manager(), this);
    // A poll that did not let go in time may still use the device: it goes when the
    // worker is done with it.
    dialog.setRemover([this](ProbeDevice* device) {
        view_->scheduler().changeDevices([this, device] {
            DeviceManager& manager = doc_.manager();
            for (int i = 0; i < manager.count(); ++i)
                if (manager.deviceAt(i) == device) manager.removeDeviceAt(i);
            updateProbeMenu();
            leaveDeviceLogState();
        });
    });
    dialog.exec();
    view_->scheduler().changeDevices([this] { doc_.manager().listChanged = true; });
}

void CMainFrame::onProbeDevice() {
    PollPause pause(*view_);
    DialogProbe dialog(doc_.manager(), this);
    dialog.setChooser([this](ProbeDevice* device) {
        view_->scheduler().changeDevices([this, device] {
            device->rereadLog = true;
            // The logging-suspended flag spoke of the log of the device shown before.
            if (doc_.manager().current != device) doc_.loggingSuspended = 0;
            doc_.manager().current = device;
            updateProbeMenu();
        });
    });
    dialog.exec();
}

// Kept grayed, so only kerrova --update reaches it.
void CMainFrame::onUpdate() {
    openUpdateDialog(doc_.manager(), this);
}

void CMainFrame::onHelp() {
    openHelpPage(this, helpPath());
}

void CMainFrame::onHelpDriver() {
    openHelpPage(this, driverHelpPath());
}

void CMainFrame::onAbout() {
    CAboutDlg dialog(this);
    dialog.exec();
}

}  // namespace kerrova
