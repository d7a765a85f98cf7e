// The main frame's menus, toolbar and status line, built once at creation.
#include <QAction>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "monitor/AlarmCenter.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/ChartCommands.h"
#include "monitor/StatusLine.h"
#include "resources/CommandIds.h"
#include "resources/Strings.h"

namespace kerrova {

// Makes one command and files it in actions_ under its number, which is how action() finds it
// later. The number must be unique, as a second insert would replace the first entry. The frame
// owns the action, and the caller gets it back to connect a handler. A null prompt leaves the
// status tip empty, and event() then shows the Ready text.
QAction* CMainFrame::addCommand(QMenu* menu, int command, const QString& label, const char* prompt,
                                const QList<QKeySequence>& keys) {
    auto* item = new QAction(label, this);
    item->setData(command);
    if (prompt != nullptr) item->setStatusTip(QString::fromLatin1(prompt));
    if (!keys.isEmpty()) item->setShortcuts(keys);
    // A shortcut works only while its action belongs to a widget, so a command without a menu is
    // added to the frame itself.
    if (menu != nullptr)
        menu->addAction(item);
    else
        addAction(item);
    actions_.insert(command, item);
    return item;
}

// Runs in the constructor after chart_ and alarms_ are made, since the File and View menus ask
// them for items, and before createToolBar(), which looks its commands up by number. toolBar_,
// statusLine_ and view_ are still null here, so the handlers may reach them only when triggered.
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
    // The lambda reads view_ when the command is triggered. Connecting to view_ directly would
    // pass a null receiver, because the view is made later in createStatusLine().
    connect(addCommand(menu, cmd::FileSave, QStringLiteral("&Save"), text::PromptSave,
                       {Qt::CTRL | Qt::Key_S}),
            &QAction::triggered, this, [this] { view_->onSave(); });
    // Same handler as Save: onSave() asks for a path either way.
    connect(addCommand(menu, cmd::FileSaveAs, QStringLiteral("Save &As..."), text::PromptSaveAs),
            &QAction::triggered, this, [this] { view_->onSave(); });
    chart_->addExportItems(menu);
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
    // Each slot is made once and keeps its index and number; only its text and state change later.
    // The third slot, i = 2, has the number cmd::FileRecentFile + 2 and calls onOpenRecent(2),
    // which reads the list anew and ignores an index past its end. The kRecentFileCount numbers
    // from cmd::FileRecentFile on must therefore stay free of other commands.
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        QAction* item = addCommand(menu, cmd::FileRecentFile + i, QStringLiteral("Recent File"),
                                   text::PromptRecentFile);
        connect(item, &QAction::triggered, this, [this, i] { onOpenRecent(i); });
        recentActions_.append(item);
    }
    // Needs the filled recentActions_, so it follows the loop.
    refreshRecentFiles();
    menu->addSeparator();
    // Closing goes through closeEvent(), which can refuse while the scheduler is not ready to
    // close.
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
    // Checked before the connection below is made: the toggled signal would otherwise call
    // setVisible() on a toolBar_ that is still null. The status bar item keeps the same order for
    // statusLine_.
    toolbar->setChecked(true);
    // Listens to toggled, which setChecked() emits too. Hiding the bar from its context menu
    // clears this mark, which calls setVisible(false) on a bar already hidden; nothing changes any
    // more and the signals stop there.
    connect(toolbar, &QAction::toggled, this, [this](bool on) { toolBar_->setVisible(on); });
    QAction* status =
        addCommand(menu, cmd::ViewStatusBar, QStringLiteral("&Status Bar"), text::PromptStatusBar);
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::toggled, this, [this](bool on) { statusLine_->setVisible(on); });
    QAction* celsius =
        addCommand(menu, cmd::ViewCelsius, QStringLiteral("Celsius temperature"), nullptr);
    celsius->setCheckable(true);
    // Must be triggered, not toggled: refreshCelsiusCheck() sets the mark by code, and with
    // toggled a refresh that changed it would switch the unit again.
    connect(celsius, &QAction::triggered, this, &CMainFrame::onCelsius);
    chart_->addViewItem(menu);
    alarms_->addViewItems(menu);
    // The click flips the mark by itself, while the unit changes through the scheduler. Reading
    // the unit again at each opening brings the mark back in line with it.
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

// Sets no enabled states; updateProbeMenu() does that by number, first at the end of construction
// and again when the selection changes.
void CMainFrame::createProbeMenu() {
    QMenu* menu = menuBar()->addMenu(QStringLiteral("Probe"));
    connect(
        addCommand(menu, cmd::ProbeConfigure, QStringLiteral("C&onfigure"), text::PromptConfigure),
        &QAction::triggered, this, &CMainFrame::onConfigure);
    connect(addCommand(menu, cmd::ProbeClearLog, QStringLiteral("Clear &Log"),
                       text::PromptClearLogItem),
            &QAction::triggered, this, &CMainFrame::onClearLog);
    connect(addCommand(menu, cmd::ProbeMaxMin, QStringLiteral("&Max/Min"), nullptr),
            &QAction::triggered, this, &CMainFrame::onMaxMin);
    connect(addCommand(menu, cmd::ProbeCurrentVal, QStringLiteral("Current Val"),
                       text::PromptCurrentVal),
            &QAction::triggered, this, &CMainFrame::onCurrentVal);
    connect(addCommand(menu, cmd::ProbeCalibrate, QStringLiteral("C&alibrate"), nullptr),
            &QAction::triggered, this, &CMainFrame::onCalibrate);
    connect(addCommand(menu, cmd::ProbeConnect, QStringLiteral("Connect"), text::PromptConnect),
            &QAction::triggered, this, &CMainFrame::onConnect);
    connect(addCommand(menu, cmd::ProbeUpdate, QStringLiteral("Update"), nullptr),
            &QAction::triggered, this, &CMainFrame::onUpdate);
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

// Needs the menus built first: action() returns null for a number not yet registered, and the code
// below uses the result unchecked.
void CMainFrame::createToolBar() {
    toolBar_ = addToolBar(QStringLiteral("Standard"));
    // The bar can also be hidden from its own context menu: keep the check mark true.
    connect(toolBar_->toggleViewAction(), &QAction::toggled, action(cmd::ViewToolbar),
            &QAction::setChecked);
    toolBar_->setObjectName(QStringLiteral("toolbar"));
    toolBar_->setMovable(true);
    QStyle* look = style();
    // Puts the menu's own action on the bar, so both places share one handler, prompt and enabled
    // state.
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
        // A separate action, because disabling the menu's own would gray the menu item and stop
        // its shortcuts. The text loses its mnemonic mark, so "Cu&t" becomes "Cut". The copy is
        // not entered in actions_, so action() still returns the menu's item.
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

// Builds the central column and sets statusLine_ and view_, which the constructor uses right
// afterwards through alarms_->attach() and setStatus().
void CMainFrame::createStatusLine() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    statusLine_ = new StatusLine(central);
    view_ = new CKerrovaView(doc_, *this, central);
    layout->addWidget(statusLine_);
    // The view and the chart have stretch 1 each and share the spare height equally; the status
    // line has none and keeps its own height.
    layout->addWidget(view_, 1);
    layout->addWidget(chart_->createChart(central), 1);
    // The scheduler is reached through the view, so the chart can be connected only once the view
    // exists.
    connect(&view_->scheduler(), &PollScheduler::pollTicked, chart_, &ChartCommands::onTick);
    connect(&view_->scheduler(), &PollScheduler::pollGivenUp, chart_,
            &ChartCommands::onPollGivenUp);
    // The frame takes ownership of the column here and deletes it with everything in it.
    setCentralWidget(central);
}

// Fits the fixed slots to the current list. With two files, slots 0 and 1 show them as 1 and 2 and
// the rest are hidden.
void CMainFrame::refreshRecentFiles() {
    const QStringList files = recentFiles();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* item = recentActions_[i];
        if (i < files.size()) {
            // The number is filled in first and the path last, so a path that itself contains "%1"
            // is shown as it is.
            item->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
            item->setVisible(true);
            item->setEnabled(true);
        } else {
            // An empty list shows one grayed placeholder.
            item->setText(QStringLiteral("Recent File"));
            // Only slot 0 can be the placeholder; with one file in the list, slot 1 and those
            // after it are hidden.
            item->setVisible(i == 0 && files.isEmpty());
            item->setEnabled(false);
        }
    }
}

// Takes the mark from the manager's unit, never the other way round. The Celsius command must
// already be registered.
void CMainFrame::refreshCelsiusCheck() {
    action(cmd::ViewCelsius)->setChecked(doc_.manager().celsius);
}

}  // namespace kerrova
