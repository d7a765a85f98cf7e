#pragma once

#include <QHash>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>

#include "document/CKerrovaDoc.h"
#include "operations/PendingViewRequest.h"

class QAction;
class QMenu;
class QPrinter;
class QToolBar;

namespace kerrova {

class AlarmCenter;
class ChartCommands;
class CKerrovaView;
class StatusLine;

// The main window: menus, toolbar, the status line at the top, and the view.
class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The toolkit's thread pool: at most this many threads, kept once made.
    static constexpr int kToolkitThreads = 2;
    // Heaps the C library keeps for the program's threads.
    static constexpr int kHeapArenas = 2;
    // Blocks from this size on are mapped each of their own, and so given back whole
    // when freed.
    static constexpr int kMappedBlockBytes = 256 * 1024;

    explicit CMainFrame(CKerrovaDoc& doc, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Background colour (0..255 each), then the text of the status line.
    void setStatus(const QString& text, int red, int green, int blue);
    // Enables the Probe items by the selection; Update stays grayed.
    void updateProbeMenu();

    // The menu or toolbar command with this number (resources/CommandIds.h).
    QAction* action(int command) const { return actions_.value(command, nullptr); }
    // The toolbar's own copies of Cut, Copy and Paste, shown disabled.
    QToolBar* toolBar() const { return toolBar_; }
    CKerrovaView* view() const { return view_; }
    // View > Chart, the chart under the log and the CSV exports.
    ChartCommands* chartCommands() const { return chart_; }
    StatusLine* statusLine() const { return statusLine_; }
    // Notifications and the tray icon for the events of every probe.
    AlarmCenter* alarmCenter() const { return alarms_; }
    CKerrovaDoc& document() { return doc_; }
    QPrinter& printer() { return *printer_; }

    // Where the two help pages are looked for.
    static QString helpPath();
    static QString driverHelpPath();

    // The recent-file list of the File menu, newest first, at most cmd::kRecentFileCount.
    QStringList recentFiles() const;
    void addRecentFile(const QString& path);

    // What the view is to do next (request::...), left by the last Configure,
    // Clear Log or Celsius command.
    // Read and written by the polls on the worker thread as well.
    std::atomic<int32_t> PendingViewRequest{request::None};

    // Command handlers.
    void onNew();
    void onOpen();
    void onOpenRecent(int index);
    void onPrint();
    void onPrintPreview();
    void onPrintSetup();
    void onCelsius();
    void leaveDeviceLogState();
    void onSummary();
    void onAddDevice();
    void onRemoveDevice();
    void onProbeDevice();
    void onUpdate();
    // The Probe menu's operations on the selected device (CMainFrameProbe.cpp).
    void onConfigure();
    void onClearLog();
    void onMaxMin();
    void onCurrentVal();
    void onCalibrate();
    void onConnect();
    void runCalibration(ProbeDevice& device);
    void onHelp();
    void onHelpDriver();
    void onAbout();

  protected:
    bool event(QEvent* event) override;
    // A series of exchanges with a probe ends before the window closes.
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* addCommand(QMenu* menu, int command, const QString& label, const char* prompt,
                        const QList<QKeySequence>& keys = {});
    void createMenus();
    void createFileMenu();
    void createEditMenu();
    void createViewMenu();
    void createManageMenu();
    void createProbeMenu();
    void createHelpMenu();
    void createToolBar();
    void createStatusLine();
    void refreshRecentFiles();
    void refreshCelsiusCheck();

    CKerrovaDoc& doc_;
    QHash<int, QAction*> actions_;
    QList<QAction*> recentActions_;
    QToolBar* toolBar_ = nullptr;
    StatusLine* statusLine_ = nullptr;
    CKerrovaView* view_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<BusyIndicator> busy_;
    ChartCommands* chart_ = nullptr;
    AlarmCenter* alarms_ = nullptr;
};

}  // namespace kerrova
