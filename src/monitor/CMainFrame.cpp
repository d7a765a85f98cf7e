#include "monitor/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "devices/DeviceListFile.h"
#include "monitor/AppIcon.h"
#include "monitor/CAboutDlg.h"
#include "monitor/CKerrovaView.h"
#include "monitor/DialogAdd.h"
#include "monitor/DialogProbe.h"
#include "monitor/DialogRemove.h"
#include "monitor/StatusLine.h"
#include "monitor/UserMessages.h"
#include "resources/CommandIds.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

// The wait cursor for the document's whole-log reads.
class WaitCursor : public BusyIndicator {
  public:
    void showBusy() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void hideBusy() override { QApplication::restoreOverrideCursor(); }
};

QString recentKey(int index) {
    return QStringLiteral("File%1").arg(index + 1);
}

}  // namespace

CMainFrame::CMainFrame(CKerrovaDoc& doc, QWidget* parent)
    : QMainWindow(parent),
      doc_(doc),
      printer_(std::make_unique<QPrinter>()),
      busy_(std::make_unique<WaitCursor>()) {
    setWindowTitle(text::AppTitle);
    setWindowIcon(appIcon());
    createMenus();
    createToolBar();
    createStatusLine();
    setStatus(text::DeviceSummary, 255, 255, 255);
    updateProbeMenu();
    doc_.setBusyIndicator(busy_.get());
    resize(900, 600);
}

CMainFrame::~CMainFrame() {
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

QAction* CMainFrame::addCommand(QMenu* menu, int command, const QString& label, const char* prompt,
                                const QList<QKeySequence>& keys) {
    auto* item = new QAction(label, this);
    item->setData(command);
    if (prompt != nullptr) item->setStatusTip(QString::fromLatin1(prompt));
    if (!keys.isEmpty()) item->setShortcuts(keys);
    if (menu != nullptr)
        menu->addAction(item);
    else
        addAction(item);
    actions_.insert(command, item);
    return item;
}

void CMainFrame::createMenus() {
    createFileMenu();
    createEditMenu();
    createViewMenu();
    createManageMenu();
    createProbeMenu();
    createHelpMenu();
    // Accelerators of the panes: a single view has no other pane to go to.
    addCommand(nullptr, cmd::NextPane, QStringLiteral("Next Pane"), nullptr, {Qt::Key_F6});
    addCommand(nullptr, cmd::PrevPane, QStringLiteral("Previous Pane"), nullptr,
               {Qt::SHIFT | Qt::Key_F6});
}

void CMainFrame::createFileMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&File"));
    connect(addCommand(menu, cmd::FileNew, QStringLiteral("&New"), text::PromptNew,
                       {Qt::CTRL | Qt::Key_N}),
            &QAction::triggered, this, &CMainFrame::onNew);
    connect(addCommand(menu, cmd::FileOpen, QStringLiteral("&Open..."), text::PromptOpen,
                       {Qt::CTRL | Qt::Key_O}),
            &QAction::triggered, this, &CMainFrame::onOpen);
    connect(addCommand(menu, cmd::FileSave, QStringLiteral("&Save"), text::PromptSave,
                       {Qt::CTRL | Qt::Key_S}),
            &QAction::triggered, this, [this] { view_->onSave(); });
    connect(addCommand(menu, cmd::FileSaveAs, QStringLiteral("Save &As..."), text::PromptSaveAs),
            &QAction::triggered, this, [this] { view_->onSave(); });
    menu->addSeparator();
    connect(addCommand(menu, cmd::FilePrint, QStringLiteral("&Print..."), text::PromptPrint,
                       {Qt::CTRL | Qt::Key_P}),
            &QAction::triggered, this, &CMainFrame::onPrint);
    connect(addCommand(menu, cmd::FilePrintPreview, QStringLiteral("Print Pre&view"),
                       text::PromptPrintPreview),
            &QAction::triggered, this, &CMainFrame::onPrintPreview);
    connect(addCommand(menu, cmd::FilePrintSetup, QStringLiteral("P&rint Setup..."),
                       text::PromptPrintSetup),
            &QAction::triggered, this, &CMainFrame::onPrintSetup);
    menu->addSeparator();
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        QAction* item = addCommand(menu, cmd::FileRecentFile + i, QStringLiteral("Recent File"),
                                   text::PromptRecentFile);
        connect(item, &QAction::triggered, this, [this, i] { onOpenRecent(i); });
        recentActions_.append(item);
    }
    refreshRecentFiles();
    menu->addSeparator();
    connect(addCommand(menu, cmd::AppExit, QStringLiteral("E&xit"), text::PromptExit),
            &QAction::triggered, this, &QWidget::close);
}

// Present and enabled, as the framework left them, but without a handler.
void CMainFrame::createEditMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Edit"));
    addCommand(menu, cmd::EditUndo, QStringLiteral("&Undo"), text::PromptUndo,
               {Qt::CTRL | Qt::Key_Z, Qt::ALT | Qt::Key_Backspace});
    menu->addSeparator();
    addCommand(menu, cmd::EditCut, QStringLiteral("Cu&t"), text::PromptCut,
               {Qt::CTRL | Qt::Key_X, Qt::SHIFT | Qt::Key_Delete});
    addCommand(menu, cmd::EditCopy, QStringLiteral("&Copy"), text::PromptCopy,
               {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert});
    addCommand(menu, cmd::EditPaste, QStringLiteral("&Paste"), text::PromptPaste,
               {Qt::CTRL | Qt::Key_V, Qt::SHIFT | Qt::Key_Insert});
}

void CMainFrame::createViewMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbar =
        addCommand(menu, cmd::ViewToolbar, QStringLiteral("&Toolbar"), text::PromptToolbar);
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    connect(toolbar, &QAction::toggled, this, [this](bool on) { toolBar_->setVisible(on); });
    QAction* status =
        addCommand(menu, cmd::ViewStatusBar, QStringLiteral("&Status Bar"), text::PromptStatusBar);
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusLine_->setVisible(on); });
    QAction* celsius =
        addCommand(menu, cmd::ViewCelsius, QStringLiteral("Celsius temperature"), nullptr);
    celsius->setCheckable(true);
    connect(celsius, &QAction::triggered, this, &CMainFrame::onCelsius);
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::refreshCelsiusCheck);
    refreshCelsiusCheck();
}

void CMainFrame::createManageMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Manage"));
    connect(addCommand(menu, cmd::ManageSummary, QStringLiteral("Summary"), nullptr),
            &QAction::triggered, this, &CMainFrame::onSummary);
    connect(addCommand(menu, cmd::ManageAddDevice, QStringLiteral("Add Device"), nullptr),
            &QAction::triggered, this, &CMainFrame::onAddDevice);
    connect(addCommand(menu, cmd::ManageRemoveDevice, QStringLiteral("Remove Device"), nullptr),
            &QAction::triggered, this, &CMainFrame::onRemoveDevice);
    connect(addCommand(menu, cmd::ManageProbeDevice, QStringLiteral("Probe Device"), nullptr),
            &QAction::triggered, this, &CMainFrame::onProbeDevice);
}

// The operations' dialogs connect their handlers to these items when they arrive.
void CMainFrame::createProbeMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Probe"));
    addCommand(menu, cmd::ProbeConfigure, QStringLiteral("C&onfigure"), text::PromptConfigure);
    addCommand(menu, cmd::ProbeClearLog, QStringLiteral("Clear &Log"), text::PromptClearLogItem);
    addCommand(menu, cmd::ProbeMaxMin, QStringLiteral("&Max/Min"), nullptr);
    addCommand(menu, cmd::ProbeCurrentVal, QStringLiteral("Current Val"), text::PromptCurrentVal);
    addCommand(menu, cmd::ProbeCalibrate, QStringLiteral("C&alibrate"), nullptr);
    addCommand(menu, cmd::ProbeConnect, QStringLiteral("Connect"), text::PromptConnect);
    addCommand(menu, cmd::ProbeUpdate, QStringLiteral("Update"), nullptr);
}

void CMainFrame::createHelpMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(addCommand(menu, cmd::HelpHelp, QStringLiteral("Help"), nullptr), &QAction::triggered,
            this, &CMainFrame::onHelp);
    connect(addCommand(menu, cmd::HelpDeviceDriver, QStringLiteral("Help Device Driver"), nullptr),
            &QAction::triggered, this, &CMainFrame::onHelpDriver);
    connect(addCommand(menu, cmd::AppAbout, QStringLiteral("&About Kerrova..."), text::PromptAbout),
            &QAction::triggered, this, &CMainFrame::onAbout);
}

void CMainFrame::createToolBar() {
    toolBar_ = addToolBar(QStringLiteral("Standard"));
    // The bar can also be hidden from its own context menu: keep the check mark true.
    connect(toolBar_->toggleViewAction(), &QAction::toggled, action(cmd::ViewToolbar),
            &QAction::setChecked);
    toolBar_->setObjectName(QStringLiteral("toolbar"));
    toolBar_->setMovable(true);
    QStyle* look = style();
    auto button = [this](int command, const QIcon& icon) {
        QAction* item = action(command);
        item->setIcon(icon);
        toolBar_->addAction(item);
    };
    button(cmd::FileNew, look->standardIcon(QStyle::SP_FileIcon));
    button(cmd::FileOpen, look->standardIcon(QStyle::SP_DialogOpenButton));
    button(cmd::FileSave, look->standardIcon(QStyle::SP_DialogSaveButton));
    toolBar_->addSeparator();
    // The menu's Cut, Copy and Paste stay enabled; their buttons are shown disabled.
    const std::pair<int, const char*> edits[] = {
        {cmd::EditCut, "edit-cut"}, {cmd::EditCopy, "edit-copy"}, {cmd::EditPaste, "edit-paste"}};
    for (const auto& [command, theme] : edits) {
        QAction* copy = toolBar_->addAction(QIcon::fromTheme(QString::fromLatin1(theme)),
                                            action(command)->text().remove(QLatin1Char('&')));
        copy->setStatusTip(action(command)->statusTip());
        copy->setEnabled(false);
    }
    toolBar_->addSeparator();
    button(cmd::FilePrint, QIcon::fromTheme(QStringLiteral("document-print"),
                                            look->standardIcon(QStyle::SP_ComputerIcon)));
    button(cmd::AppAbout, look->standardIcon(QStyle::SP_MessageBoxQuestion));
}

void CMainFrame::createStatusLine() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    statusLine_ = new StatusLine(central);
    view_ = new CKerrovaView(doc_, *this, central);
    layout->addWidget(statusLine_);
    layout->addWidget(view_, 1);
    setCentralWidget(central);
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

QString CMainFrame::helpPath() {
    return QDir(helpFolder()).filePath(text::HelpFile);
}

// A page in the current directory comes first, as it always has; then the one
// installed with the program.
QString CMainFrame::driverHelpPath() {
    const QString local = QDir::current().absoluteFilePath(text::DriverHelpFile);
    return QFileInfo::exists(local) ? local : QDir(helpFolder()).filePath(text::DriverHelpFile);
}

QStringList CMainFrame::recentFiles() const {
    QSettings settings;
    settings.beginGroup(text::RecentFileSection);
    QStringList files;
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        QString file = settings.value(recentKey(i)).toString();
        if (!file.isEmpty()) files.append(file);
    }
    return files;
}

void CMainFrame::addRecentFile(const QString& path) {
    QStringList files = recentFiles();
    files.removeAll(path);
    files.prepend(path);
    QSettings settings;
    settings.beginGroup(text::RecentFileSection);
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        if (i < files.size())
            settings.setValue(recentKey(i), files[i]);
        else
            settings.remove(recentKey(i));
    }
    settings.endGroup();
    refreshRecentFiles();
}

void CMainFrame::refreshRecentFiles() {
    const QStringList files = recentFiles();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* item = recentActions_[i];
        if (i < files.size()) {
            item->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
            item->setVisible(true);
            item->setEnabled(true);
        } else {
            // An empty list shows one grayed placeholder.
            item->setText(QStringLiteral("Recent File"));
            item->setVisible(i == 0 && files.isEmpty());
            item->setEnabled(false);
        }
    }
}

void CMainFrame::refreshCelsiusCheck() {
    action(cmd::ViewCelsius)->setChecked(doc_.manager().celsius);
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
    toggleTemperatureUnit(doc_.manager(), doc_.folder());
    PendingViewRequest = request::ReloadLog;
    refreshCelsiusCheck();
}

void CMainFrame::onSummary() {
    doc_.manager().current = nullptr;
    updateProbeMenu();
    leaveDeviceLogState();
}

// The logging-suspended flag belongs to the log of the device that was shown; left
// set in summary mode it would hold the summary for good, as nothing there reads it
// again.
void CMainFrame::leaveDeviceLogState() {
    if (doc_.manager().current == nullptr) doc_.loggingSuspended = 0;
}

void CMainFrame::onAddDevice() {
    DialogAdd dialog(doc_.manager(), this);
    dialog.exec();
    doc_.manager().listChanged = true;
}

void CMainFrame::onRemoveDevice() {
    DialogRemove dialog(doc_.manager(), this);
    dialog.exec();
    updateProbeMenu();
    leaveDeviceLogState();
    doc_.manager().listChanged = true;
}

void CMainFrame::onProbeDevice() {
    DialogProbe dialog(doc_.manager(), this);
    dialog.exec();
    updateProbeMenu();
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
