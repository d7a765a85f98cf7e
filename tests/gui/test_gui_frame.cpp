// The main window: start-up state, menus, toolbar, status line, Celsius, help, About.
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "GuiTestSupport.h"
#include "base/OwnEnvironment.h"
#include "devices/DeviceListFile.h"
#include "monitor/CKerrovaView.h"
#include "monitor/StatusLine.h"
#include "resources/CommandIds.h"
#include "resources/Strings.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Drives the main window through its actions and events and checks what it shows: status line,
// enabled items, shortcuts, bars, help and About. Most tests build a Window, trigger an action by
// its command id and read the result straight from the frame. The start-up and Celsius tests build
// manager, document and frame by hand instead, because they need the state before the first paint
// or a prepared folder. The help test also changes the process's PATH and current folder, and has
// to put both back. The Probe menu items listed here start out grayed.
const int kProbeItems[] = {cmd::ProbeConfigure,  cmd::ProbeClearLog,  cmd::ProbeMaxMin,
                           cmd::ProbeCurrentVal, cmd::ProbeCalibrate, cmd::ProbeConnect,
                           cmd::ProbeUpdate};

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT
  private slots:
    // Keeps the tests away from the user's own settings, which could otherwise change the start-up
    // state checked below.
    void initTestCase() { isolateSettings(); }
    // Runs after each test and data row, so a dialog handler that was not used up cannot act in a
    // later test.
    void cleanup() { cancelModalHandlers(); }

    void startsInSummaryOnWhiteWithProbeItemsGrayed() {
        TempDir dir;
        // The document refers to the manager and the frame to the document, so they are declared
        // in this order and destroyed in reverse.
        DeviceManager manager;
        CKerrovaDoc doc(manager, dir.path());
        CMainFrame frame(doc);
        QCOMPARE(frame.windowTitle(), QString("Kerrova"));
        // The text before the view has painted; the first paint below replaces it with "Summary".
        QCOMPARE(frame.statusLine()->text(), QString("Device Summary."));
        QCOMPARE(frame.statusLine()->background(), kWhite);
        QVERIFY(frame.statusLine()->font().bold());
        for (int item : kProbeItems)
            QVERIFY2(!frame.action(item)->isEnabled(), QByteArray::number(item));
        QCOMPARE(frame.PendingViewRequest, request::None);

        frame.show();
        // grab() renders the viewport at once, so the view's paint code has run when it returns
        // and no event loop is needed.
        frame.view()->viewport()->grab();
        QCOMPARE(frame.statusLine()->text(), QString("Summary"));
        QCOMPARE(frame.statusLine()->background(), kWhite);
    }

    void selectionEnablesSixProbeItemsAndSummaryGraysThem() {
        Window window;
        window.select(window.addProbe(1));
        for (int item : cmd::kSelectionProbeItems) QVERIFY(window.frame->action(item)->isEnabled());
        // The one item of kProbeItems that a selection alone does not enable.
        QVERIFY(!window.frame->action(cmd::ProbeUpdate)->isEnabled());

        // Going to the summary drops the selection, and with it every Probe item goes gray again.
        window.frame->action(cmd::ManageSummary)->trigger();
        QVERIFY(window.manager.current == nullptr);
        for (int item : kProbeItems) QVERIFY(!window.frame->action(item)->isEnabled());
    }

    void setStatusSetsColourAndText() {
        Window window;
        // The three numbers are red, green and blue, so 255, 255, 255 is white and 0, 255, 0 below
        // is green.
        window.frame->setStatus("Summary", 255, 255, 255);
        QCOMPARE(window.statusText(), QString("Summary"));
        QCOMPARE(window.statusColour(), kWhite);
        window.frame->setStatus("230Vac 60.0Hz", 0, 255, 0);
        QCOMPARE(window.statusText(), QString("230Vac 60.0Hz"));
        QCOMPARE(window.statusColour(), kGreen);
        // The palette is checked as well as the reported colour, since the palette is what the
        // widget is painted with.
        QCOMPARE(window.frame->statusLine()->palette().color(QPalette::Window), kGreen);
    }

    void highlightedCommandShowsItsPromptThenReady() {
        Window window;
        // Qt sends this event with an action's tip when a menu item is highlighted, and with an
        // empty tip when the highlight leaves. Sending it directly avoids opening a menu.
        QStatusTipEvent prompt("Connect");
        QCoreApplication::sendEvent(window.frame.get(), &prompt);
        QCOMPARE(window.statusText(), QString("Connect"));
        QStatusTipEvent none{QString()};
        QCoreApplication::sendEvent(window.frame.get(), &none);
        QCOMPARE(window.statusText(), QString("Ready"));
        QCOMPARE(window.frame->action(cmd::ProbeClearLog)->statusTip(), QString("clear Log"));
    }

    void celsiusCheckFollowsTheUnit_data() {
        QTest::addColumn<bool>("markerAtStart");
        QTest::newRow("Fahrenheit at start") << false;
        QTest::newRow("Celsius at start") << true;
    }
    void celsiusCheckFollowsTheUnit() {
        QFETCH(bool, markerAtStart);
        TempDir dir;
        // The file is empty because its presence alone selects Celsius. It has to be there before
        // the document and frame are built, as the check mark is compared right after.
        if (markerAtStart) writeFile(dir.file(kCelsiusMarkerFile), "");
        DeviceManager manager;
        CKerrovaDoc doc(manager, dir.path());
        CMainFrame frame(doc);
        QAction* celsius = frame.action(cmd::ViewCelsius);
        QCOMPARE(celsius->isChecked(), markerAtStart);

        // Unit, check mark and marker file must change together. Starting without the file, this
        // trigger gives Celsius, a check and a file; the second one takes all three back. The
        // other row runs the opposite way.
        celsius->trigger();
        QCOMPARE(manager.celsius, !markerAtStart);
        QCOMPARE(celsius->isChecked(), !markerAtStart);
        QCOMPARE(fileExists(dir.file(kCelsiusMarkerFile)), !markerAtStart);
        // A change of unit leaves a request for the view to load the log again.
        QCOMPARE(frame.PendingViewRequest, request::ReloadLog);

        celsius->trigger();
        QCOMPARE(manager.celsius, markerAtStart);
        QCOMPARE(celsius->isChecked(), markerAtStart);
        QCOMPARE(fileExists(dir.file(kCelsiusMarkerFile)), markerAtStart);
    }

    void menuCommandsCarryTheirAccelerators_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("keys");
        QTest::newRow("New") << cmd::FileNew << "Ctrl+N";
        QTest::newRow("Open") << cmd::FileOpen << "Ctrl+O";
        QTest::newRow("Save") << cmd::FileSave << "Ctrl+S";
        QTest::newRow("Print") << cmd::FilePrint << "Ctrl+P";
        // Where a command has two shortcuts their order counts, because the test joins them in the
        // order the action lists them.
        QTest::newRow("Undo") << cmd::EditUndo << "Ctrl+Z, Alt+Backspace";
        QTest::newRow("Cut") << cmd::EditCut << "Ctrl+X, Shift+Del";
        QTest::newRow("Copy") << cmd::EditCopy << "Ctrl+C, Ctrl+Ins";
        QTest::newRow("Paste") << cmd::EditPaste << "Ctrl+V, Shift+Ins";
        QTest::newRow("next pane") << cmd::NextPane << "F6";
        QTest::newRow("previous pane") << cmd::PrevPane << "Shift+F6";
    }
    void menuCommandsCarryTheirAccelerators() {
        QFETCH(int, command);
        QFETCH(QString, keys);
        Window window;
        QAction* item = window.frame->action(command);
        QVERIFY(item != nullptr);
        QStringList shortcuts;
        // toString() gives Qt's portable spelling by default, so names such as Del and Ins do not
        // vary with the language of the desktop.
        for (const QKeySequence& key : item->shortcuts()) shortcuts << key.toString();
        QCOMPARE(shortcuts.join(", "), keys);
    }

    void everyMenuCommandExists() {
        Window window;
        const int commands[] = {cmd::FileNew,
                                cmd::FileOpen,
                                cmd::FileSave,
                                cmd::FileSaveAs,
                                cmd::FilePrint,
                                cmd::FilePrintPreview,
                                cmd::FilePrintSetup,
                                cmd::FileRecentFile,
                                cmd::AppExit,
                                cmd::EditUndo,
                                cmd::EditCut,
                                cmd::EditCopy,
                                cmd::EditPaste,
                                cmd::ViewToolbar,
                                cmd::ViewStatusBar,
                                cmd::ViewCelsius,
                                cmd::ManageSummary,
                                cmd::ManageAddDevice,
                                cmd::ManageRemoveDevice,
                                cmd::ManageProbeDevice,
                                cmd::HelpHelp,
                                cmd::HelpDeviceDriver,
                                cmd::AppAbout};
        for (int command : commands) {
            QAction* item = window.frame->action(command);
            QVERIFY2(item != nullptr, QByteArray::number(command));
            // Each action carries its own command id as data, so a lookup that returned some other
            // item would be noticed here.
            QCOMPARE(item->data().toInt(), command);
        }
        // Edit items have no handler and stay enabled.
        for (int command : {cmd::EditUndo, cmd::EditCut, cmd::EditCopy, cmd::EditPaste})
            QVERIFY(window.frame->action(command)->isEnabled());
    }

    void toolbarShowsCutCopyPasteDisabled() {
        Window window;
        QStringList layout;
        // Turns the toolbar into one line of text, with "|" for a separator and "(off)" after a
        // disabled button, so that order, grouping and state are compared at once. Cut, Copy and
        // Paste are off here although the menu's items are enabled, so the two do not share one
        // action.
        for (QAction* item : window.frame->toolBar()->actions()) {
            if (item->isSeparator()) {
                layout << "|";
                continue;
            }
            // text() returns a copy, so removing the mnemonic mark leaves the action itself
            // unchanged.
            QString name = item->text().remove('&');
            if (!item->isEnabled()) name += "(off)";
            layout << name;
        }
        QCOMPARE(
            layout.join(" "),
            QString(
                "New Open... Save | Cut(off) Copy(off) Paste(off) | Print... About Kerrova..."));
    }

    void viewItemsHideTheBars() {
        Window window;
        window.frame->action(cmd::ViewStatusBar)->trigger();
        QVERIFY(!window.frame->statusLine()->isVisible());
        window.frame->action(cmd::ViewToolbar)->trigger();
        QVERIFY(!window.frame->toolBar()->isVisible());
        // A second trigger brings the bar back. isVisible() is true only if the parents are shown
        // too, so this also relies on Window having put the frame on screen.
        window.frame->action(cmd::ViewStatusBar)->trigger();
        QVERIFY(window.frame->statusLine()->isVisible());
    }

    void toolbarCheckFollowsTheBarHiddenFromItsOwnMenu() {
        Window window;
        // The toolbar's own toggle action, which does not pass through the ViewToolbar command;
        // the menu's check mark has to follow the bar all the same.
        window.frame->toolBar()->toggleViewAction()->trigger();
        QVERIFY(!window.frame->toolBar()->isVisible());
        QVERIFY(!window.frame->action(cmd::ViewToolbar)->isChecked());
    }

    void longStatusTextDoesNotWidenTheWindow() {
        Window window;
        window.frame->resize(400, 300);
        // Lets the resize and its layout settle before the width is taken. The same is done after
        // the long text, or a late layout could widen the window unnoticed.
        QCoreApplication::processEvents();
        const int width = window.frame->width();
        window.frame->setStatus(QString(300, QChar('W')), 0, 255, 0);
        QCoreApplication::processEvents();
        QCOMPARE(window.frame->width(), width);
        // The width alone could hold while the text raised the minimum, so the 300 letters must
        // not push that to 400 either.
        QVERIFY(window.frame->minimumSizeHint().width() < 400);
    }

    // The page goes to the desktop's opener, started with the user's environment: not
    // with what the window set for itself alone.
    void helpOpensThePageWithTheUsersEnvironment() {
        TempDir programs;
        const std::string seen = programs.file("seen");
        // Stands in for the desktop's opener: it writes its first argument and then its
        // environment. The output goes to a second name and is renamed when complete, so the wait
        // below cannot see a half-written file.
        writeFile(programs.file("xdg-open"), "#!/bin/sh\n{ echo \"$1\"; env; } > '" + seen +
                                                 ".new'; mv '" + seen + ".new' '" + seen + "'\n");
        ::chmod(programs.file("xdg-open").c_str(), 0755);
        const QByteArray path = qgetenv("PATH");
        // Put in front of the old PATH, so this xdg-open is found first while the script still
        // finds env and mv.
        qputenv("PATH", QByteArray::fromStdString(programs.path() + ":") + path);
        qputenv("KERROVA_TEST_USERS", "users value");
        // Two cases: a variable the user had set and the window replaced, which the opener must
        // get with the user's value, and one the window added, which it must not get at all.
        setForThisProcessOnly("KERROVA_TEST_USERS", "the window's");
        setForThisProcessOnly("KERROVA_TEST_WINDOW_ONLY", "the window's");
        // The driver page of the current folder.
        const QString previous = QDir::currentPath();
        // The page is looked up in the current folder, so that has to change before the command is
        // triggered.
        QDir::setCurrent(QString::fromStdString(programs.path()));
        const QString page = QDir::current().absoluteFilePath("helpDriver.html");
        writeFile(page.toStdString(), "<p>local</p>");
        {
            Window window;
            window.frame->action(cmd::HelpDeviceDriver)->trigger();
        }
        // Both are restored before the first check that can leave the test early, so a failure
        // does not carry them into later tests.
        qputenv("PATH", path);
        QDir::setCurrent(previous);
        // The opener runs as a separate process and may finish well after the window is gone.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(QString::fromStdString(seen)); },
                                60000));
        const std::string told = readFile(seen);
        QCOMPARE(told.substr(0, told.find('\n')), page.toStdString());
        // The line breaks at both ends make this match a whole entry. The page is on the first
        // line, so each variable has a break in front of it.
        QVERIFY2(told.find("\nKERROVA_TEST_USERS=users value\n") != std::string::npos,
                 told.c_str());
        QVERIFY2(told.find("KERROVA_TEST_WINDOW_ONLY") == std::string::npos, told.c_str());
    }

    void aboutBoxNamesTheVersion() {
        Window window;
        QStringList texts;
        QString caption;
        onModal([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
            // Closing the box ends its modal loop and lets trigger() return; the texts are
            // gathered before that and compared afterwards.
            dialog->close();
        });
        window.frame->action(cmd::AppAbout)->trigger();
        QCOMPARE(caption, QString("About Kerrova"));
        QVERIFY(texts.contains("Kerrova Probe Version 5.014.3"));
    }

    void recentFileListKeepsFourNewestFirst() {
        Window window;
        // Six names leave 6, 5, 4 and 3. Adding 4 again moves it to the front instead of listing
        // it twice, which gives 4, 6, 5, 3.
        for (int i = 1; i <= 6; ++i) window.frame->addRecentFile(QString("/tmp/log%1.txt").arg(i));
        window.frame->addRecentFile("/tmp/log4.txt");
        QCOMPARE(window.frame->recentFiles(),
                 QStringList({"/tmp/log4.txt", "/tmp/log6.txt", "/tmp/log5.txt", "/tmp/log3.txt"}));
        // The menu slots have consecutive ids from FileRecentFile, so +3 is the fourth and last
        // name.
        QVERIFY(window.frame->action(cmd::FileRecentFile + 3)->isVisible());
    }

    void newRestartsThePollTimer() {
        Window window;
        // Polling is idle in a fresh window, so the active timer after New comes from that
        // command. Its interval is in milliseconds, a poll every two seconds.
        QVERIFY(!window.frame->view()->scheduler().pollTimer()->isActive());
        window.frame->action(cmd::FileNew)->trigger();
        QVERIFY(window.frame->view()->scheduler().pollTimer()->isActive());
        QCOMPARE(window.frame->view()->scheduler().pollTimer()->interval(), 2000);
    }
};

QTEST_MAIN(MainFrameTest)
#include "test_gui_frame.moc"
