// Start-up and shutdown of the program, and the demo with its simulated probe.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "GuiTestSupport.h"
#include "demo/DemoLeftovers.h"
#include "demo/DemoSession.h"
#include "devices/DeviceListFile.h"
#include "monitor/CAboutDlg.h"
#include "monitor/CKerrovaApp.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/StartOptions.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Signal 0 sends nothing; kill only checks that the pid can be signalled. The pid > 0 guard
// matters because kill takes 0 and negative values as process groups. A child that has ended but
// was not yet waited for still counts as alive.
bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// A process's start time as the demo marks its folder with it (field 22 of its stat).
std::string startTimeOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field, the program name in parentheses, may itself hold spaces or parentheses, so
    // the search is for the last ')'. Skipping it and the space after it leaves rest starting at
    // field 3.
    std::string rest = stat.substr(stat.rfind(')') + 2);
    // Each round drops one field: 19 rounds, for 3 to 21, bring field 22 to the front. The process
    // must still have its stat entry.
    for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
    return rest.substr(0, rest.find(' '));
}

// Polls for about two seconds at most (100 rounds of 20 ms). qWait keeps the event loop running
// meanwhile, and the last check decides the result even when the rounds are used up.
bool waitUntilGone(qint64 pid) {
    for (int i = 0; i < 100 && processAlive(pid); ++i) QTest::qWait(20);
    return !processAlive(pid);
}

// The program's registry is process-wide; each test leaves it empty.
void forgetDevices() {
    DeviceManager& manager = DeviceManager::instance();
    // Cleared before the devices go, so that it never points at a removed one.
    manager.current = nullptr;
    while (manager.count() > 0) manager.removeDeviceAt(0);
    manager.celsius = false;
    manager.listChanged = false;
}

// Runs a test in a fresh current directory, as the program is run by a user.
class InFreshFolder {
  public:
    // The old directory is noted before the body changes it.
    InFreshFolder() : previous_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(dir_.path()));
    }
    // The body runs before the members are destroyed, so the process has left the temporary
    // directory by the time dir_ goes.
    ~InFreshFolder() { QDir::setCurrent(previous_); }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    QString previous_;
};

// A start-up that fails shows why in a message box; the test then fails instead of waiting.
void closeStartFailureMessage() {
    // Has to be called before initInstance, because a modal box holds that call until it is
    // closed. If the start succeeds, the handler stays pending until cleanup() cancels it.
    onModal([](QWidget* box) {
        qWarning("start-up failed: %s", qPrintable(static_cast<QMessageBox*>(box)->text()));
        box->close();
    });
}

}  // namespace

// QTest runs the private slots in order, with cleanup() after each one, failed or not. Tests that
// use both declare InFreshFolder before CKerrovaApp: destruction goes in reverse, so the program
// ends while its folder is still the current directory.
class AppTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    void cleanup() {
        // A handler whose box never appeared would otherwise close a box of the next test.
        cancelModalHandlers();
        forgetDevices();
    }

    void startsFromTheCurrentDirectorysSettings() {
        InFreshFolder folder;
        // Both files must be there before initInstance, which reads them from the current
        // directory.
        writeFile(folder.dir().file(kDeviceListFile), "127.0.0.1 2300 (-1)\nUSB (00000000)\n");
        // The marker is empty: its presence alone is expected to switch to Celsius.
        writeFile(folder.dir().file(kCelsiusMarkerFile), "");
        CKerrovaApp app;
        QVERIFY(app.initInstance({"kerrova"}));
        QCOMPARE(QCoreApplication::organizationName(),
                 QString("Local AppWizard-Generated Applications"));
        QCOMPARE(QCoreApplication::applicationName(), QString("Kerrova"));
        QVERIFY(app.mainFrame()->isVisible());
        QCOMPARE(app.mainFrame()->windowTitle(), QString("Kerrova"));
        // Polling is already on although no device is being followed yet.
        QVERIFY(app.mainFrame()->view()->scheduler().pollTimer()->isActive());
        QVERIFY(DeviceManager::instance().celsius);
        QVERIFY(DeviceManager::instance().count() >= 1);
        QVERIFY(DeviceManager::instance().current == nullptr);
        QVERIFY(app.demo() == nullptr);
    }

    void unknownOptionEndsTheStart() {
        InFreshFolder folder;
        CKerrovaApp app;
        // Set up first, since the start does not return until its message box is closed.
        onModal([](QWidget* box) { box->close(); });
        QVERIFY(!app.initInstance({"kerrova", "--no-such-option"}));
        // The same code is the exit status that the program gives for a wrong option.
        QCOMPARE(app.failureCode(), 2);
    }

    void helpOptionEndsTheStartWithoutAWindow() {
        InFreshFolder folder;
        CKerrovaApp app;
        QVERIFY(!app.initInstance({"kerrova", "--help"}));
        // initInstance returns false here as it does for an error; only the failure code, 0
        // against 2, tells the two apart.
        QCOMPARE(app.failureCode(), 0);
        QVERIFY(app.mainFrame() == nullptr);
    }

    // The icon lives in the resources of a static library, as in the program.
    void iconIsInAProgramLinkedLikeKerrova() {
        InFreshFolder folder;
        CKerrovaApp app;
        QVERIFY(app.initInstance({"kerrova"}));
        // A linker may drop the resource data of a static library that nothing refers to; the path
        // would then not exist, although the build succeeded.
        QVERIFY(QFile::exists(QStringLiteral(":/kerrova/kerrova.png")));
        QVERIFY(!app.mainFrame()->windowIcon().isNull());
        CAboutDlg about(app.mainFrame());
        bool shown = false;
        // The dialog is only built, not opened; one label with a picture is enough.
        for (QLabel* label : about.findChildren<QLabel*>())
            shown = shown || !label->pixmap().isNull();
        QVERIFY(shown);
    }

    // In rejected rows follow is only a filler, as the test compares it for accepted rows alone.
    void startOptionsAreCheckedBeforeAnyWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("follow");
        // 0 stands for no device asked for, which is why "--follow 0" is refused further down.
        QTest::newRow("nothing") << QStringList{} << true << 0;
        // The demo alone implies device 1; the next row shows that an explicit --follow wins over
        // it.
        QTest::newRow("demo follows its probe") << QStringList{"--demo"} << true << 1;
        QTest::newRow("demo, another device")
            << QStringList{"--demo", "--follow", "2"} << true << 2;
        QTest::newRow("follow 3") << QStringList{"--follow=3"} << true << 3;
        QTest::newRow("follow 0") << QStringList{"--follow", "0"} << false << 0;
        QTest::newRow("follow abc") << QStringList{"--follow", "abc"} << false << 0;
        QTest::newRow("follow -1") << QStringList{"--follow", "-1"} << false << 0;
        QTest::newRow("follow without N") << QStringList{"--follow"} << false << 0;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << false << 0;
        QTest::newRow("stray argument") << QStringList{"Connect.txt"} << false << 0;
    }

    void startOptionsAreCheckedBeforeAnyWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(int, follow);
        StartOptions options;
        QString error;
        // The program's name goes in front because the parser takes the whole argument list, as
        // main would receive it.
        QCOMPARE(parseStartOptions(QStringList{"kerrova"} + arguments, options, error), accepted);
        if (accepted)
            QCOMPARE(options.follow, follow);
        else
            QVERIFY(!error.isEmpty());
    }

    // Where no window can open, a wrong option is still told, with the usage.
    void wrongOptionWithoutADisplayIsToldOnStderr() {
        // "--follow 0" is put into the command line unquoted, so that it arrives as two arguments.
        for (const char* wrong : {"--bogus", "--follow 0", "--follow abc"}) {
            const CommandResult r =
                runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                           builtProgram("kerrova") + " " + wrong);
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.find("Usage: kerrova") != std::string::npos, r.err.c_str());
            // Five letters after the dashes are looked for: "bogus" for --bogus, "follo" for both
            // --follow cases. The message must therefore name the option at fault.
            QVERIFY2(r.err.find(std::string(wrong).substr(2, 5)) != std::string::npos,
                     r.err.c_str());
            QCOMPARE(r.out, std::string());
        }
        // Asked-for help goes to standard output with status 0, unlike the usage after an error.
        const CommandResult help = runCommand(builtProgram("kerrova") + " --help");
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.find("--demo") != std::string::npos);
    }

    // Ctrl+C or SIGTERM ends a demo as closing its window does: simulator stopped,
    // folder removed.
    void demoEndedBySignalLeavesNothingBehind() {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            // A new TMPDIR for each signal, so that the search below can find only this demo's
            // folder.
            TempDir tmp;
            // env replaces itself with the program and keeps the pid, so the signal sent later
            // reaches kerrova itself.
            ChildProcess kerrova({"/usr/bin/env", "TMPDIR=" + tmp.path(),
                                  "QT_QPA_PLATFORM=offscreen", builtProgram("kerrova"), "--demo"});
            std::string list;
            // Waits up to about ten seconds. A list file that exists but is still empty does not
            // end the wait.
            for (int i = 0; i < 500 && list.empty(); ++i) {
                QTest::qWait(20);
                for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
                    if (std::filesystem::exists(entry.path() / kDeviceListFile))
                        list = readFile((entry.path() / kDeviceListFile).string());
            }
            QVERIFY2(!list.empty(), "the demo did not start");
            // Status 0 means an orderly exit; a process killed by the signal would not have one.
            QCOMPARE(kerrova.stop(signal), 0);
            // rfind with position 0 can match only at the start of the name, so this checks for
            // the prefix.
            for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
                QVERIFY2(entry.path().filename().string().rfind("kerrova-demo-", 0) != 0,
                         entry.path().c_str());
            unsigned port = 0;
            // The list was read while the demo ran, as its folder is gone by now; the port comes
            // from that copy.
            QVERIFY(std::sscanf(list.c_str(), "127.0.0.1 %u", &port) == 1);
            // With the simulator stopped nothing answers on its port, so the command-line program
            // has to fail.
            const CommandResult gone =
                runCommand(builtProgram("kerrova-cli") + " info 127.0.0.1:" + std::to_string(port));
            QCOMPARE(gone.exitCode, 1);
        }
    }

    void helpThatCannotBeShownIsToldInAMessageBox() {
        InFreshFolder folder;
        CKerrovaApp app;
        QVERIFY(app.initInstance({"kerrova"}));
        QString told;
        onModal([&told](QWidget* box) {
            // The text is taken before the box closes. The trigger below returns only after that,
            // so told is filled when it is checked.
            told = static_cast<QMessageBox*>(box)->text();
            box->close();
        });
        // The test program has no help pages beside it.
        app.mainFrame()->action(cmd::HelpHelp)->trigger();
        QVERIFY2(told.contains(QStringLiteral("help.html")), qPrintable(told));
    }

    // A page that is there but that no browser can show: told, not only on stderr.
    void helpWithoutABrowserIsToldInAMessageBox() {
        InFreshFolder folder;
        writeFile(folder.dir().file("helpDriver.html"), "<p>local</p>");
        CKerrovaApp app;
        QVERIFY(app.initInstance({"kerrova"}));
        // An empty directory as PATH makes sure that no browser can be found, whatever is
        // installed.
        TempDir noPrograms;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(noPrograms.path()));
        QString told;
        onModal([&told](QWidget* box) {
            told = static_cast<QMessageBox*>(box)->text();
            box->close();
        });
        app.mainFrame()->action(cmd::HelpDeviceDriver)->trigger();
        // Restored before the check, because a failing QVERIFY2 leaves the function at once and
        // later tests would run with the empty PATH.
        qputenv("PATH", path);
        QVERIFY2(told.contains(QStringLiteral("No web browser")) &&
                     told.contains(QStringLiteral("helpDriver.html")),
                 qPrintable(told));
    }

    void helpPagesAreFoundWhereTheyAreInstalled() {
        InFreshFolder folder;
        // cleanPath folds the "..": a program in /x/bin gives /x/share/kerrova.
        const QString share =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/kerrova");
        // With no page in the current directory the installed path is returned, whether or not the
        // page exists there.
        QCOMPARE(CMainFrame::helpPath(), share + "/help.html");
        QCOMPARE(CMainFrame::driverHelpPath(), share + "/helpDriver.html");
        writeFile(folder.dir().file("helpDriver.html"), "<p>local</p>");
        // Canonical paths are compared because the same file may be named by a relative path or
        // through a link. A missing file would give an empty string, but this one was just
        // written.
        QCOMPARE(QFileInfo(CMainFrame::driverHelpPath()).canonicalFilePath(),
                 QFileInfo(QString::fromStdString(folder.dir().file("helpDriver.html")))
                     .canonicalFilePath());
        const std::string installed = builtProgram("kerrova");
        // Cuts at the last "/bin/": /x/bin/kerrova gives /x/share/kerrova/.
        const std::string pages = installed.substr(0, installed.rfind("/bin/")) + "/share/kerrova/";
        QVERIFY(QFile::exists(QString::fromStdString(pages + "help.html")));
        const std::string driver = readFile(pages + "helpDriver.html");
        QVERIFY(driver.find("60-kerrova.rules") != std::string::npos);
        QVERIFY(driver.find("70-kerrova.rules") == std::string::npos);
    }

    void demoSessionListsItsProbeAndStopsIt() {
        // Both outlive the inner block, at whose end the session's destructor has to stop the
        // simulator and remove the folder.
        qint64 pid = 0;
        QString folder;
        {
            DemoSession demo(QStringList{});
            QVERIFY2(demo.start(), qPrintable(demo.error()));
            folder = demo.folder();
            pid = demo.simulator().pid();
            // Without this the wait below would also pass for a simulator that had never run.
            QVERIFY(processAlive(pid));
            const std::string list = readFile((folder + "/" + kDeviceListFile).toStdString());
            QCOMPARE(QString::fromStdString(list),
                     QString("127.0.0.1 %1 (00000000)\n").arg(demo.simulator().port()));
        }
        QVERIFY(waitUntilGone(pid));
        QVERIFY(!QDir(folder).exists());
    }

    // A demo killed with SIGKILL leaves its folder; the next start removes it, and
    // nothing that is not a leftover of a demo of this user.
    void leftoverDemoFoldersOfEndedDemosAreRemoved() {
        TempDir temp;
        const auto folder = [&](const std::string& name) { return temp.file(name); };
        // The pid of a process that has ended.
        const pid_t ended = ::fork();
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        if (ended == 0) ::_exit(0);
        ::waitpid(ended, nullptr, 0);
        // The owner file holds the pid, a space and the start time.
        const std::string endedOwner = std::to_string(ended) + " 12345\n";
        // An empty owner leaves the folder without an owner file.
        const auto make = [&](const std::string& name, const std::string& owner) {
            std::filesystem::create_directory(folder(name));
            writeFile(folder(name) + "/Connect.txt", "127.0.0.1 2300 (00000000)\n");
            if (!owner.empty()) writeFile(folder(name) + "/" + demo::kOwnerFile, owner);
        };
        make("kerrova-demo-ended", endedOwner);
        // A demo that still runs, marked as the program marks its folder: its pid and
        // start time. A process of its own (a forked copy of this one may only call
        // async-signal-safe functions, so it becomes a sleep at once).
        make("kerrova-demo-live", "");
        const pid_t live = ::fork();
        // If sleep cannot be started, the child must end here and not go on running the tests.
        if (live == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string liveOwner = folder("kerrova-demo-live") + "/" + demo::kOwnerFile;
        // A process gets its start time at fork and keeps it through exec, so it does not matter
        // whether the child is already sleep when its stat is read.
        writeFile(liveOwner, std::to_string(live) + " " + startTimeOf(live) + "\n");
        make("kerrova-demo-unmarked", "");
        // The owner has ended, yet the folder must stay: it holds a directory, which a demo's
        // folder is not expected to have.
        make("kerrova-demo-holds-a-folder", endedOwner);
        std::filesystem::create_directory(folder("kerrova-demo-holds-a-folder") + "/inner");
        // Has an ended owner but not the name of a demo folder.
        make("other-ended", endedOwner);
        // A link named as a demo folder, to an ended demo's folder elsewhere.
        TempDir elsewhere;
        // Following the link would delete something outside the searched directory, so both the
        // link and its target must survive.
        std::filesystem::create_directory(elsewhere.file("kerrova-demo-target"));
        writeFile(elsewhere.file("kerrova-demo-target") + "/" + demo::kOwnerFile, endedOwner);
        std::filesystem::create_directory_symlink(elsewhere.file("kerrova-demo-target"),
                                                  folder("kerrova-demo-link"));
        // This process's own folder, marked as the program marks it.
        make("kerrova-demo-mine", "");
        QVERIFY(demo::markFolderAsOurs(folder("kerrova-demo-mine")));
        // Only root can give a folder to another user; for anyone else this case is left out.
        const bool root = ::geteuid() == 0;
        if (root) {
            make("kerrova-demo-theirs", endedOwner);
            QCOMPARE(::chown(folder("kerrova-demo-theirs").c_str(), 65534, 65534), 0);
        }

        // Exactly one of the seven entries, or eight as root, meets every condition:
        // kerrova-demo-ended.
        QCOMPARE(demo::removeLeftoverFolders(temp.path()), 1);
        QVERIFY(!std::filesystem::exists(folder("kerrova-demo-ended")));
        for (const char* kept : {"kerrova-demo-live", "kerrova-demo-unmarked",
                                 "kerrova-demo-holds-a-folder", "other-ended", "kerrova-demo-mine"})
            QVERIFY2(std::filesystem::is_directory(folder(kept)), kept);
        QVERIFY(std::filesystem::is_symlink(folder("kerrova-demo-link")));
        QVERIFY(std::filesystem::exists(elsewhere.file("kerrova-demo-target")));
        if (root) QVERIFY(std::filesystem::exists(folder("kerrova-demo-theirs")));
        // The pid of this process, but written by another start: a pid used again.
        writeFile(liveOwner, std::to_string(live) + " 1\n");
        // The sleep still runs, but its real start time is not 1, so the owner counts as ended.
        // The other folders are passed over a second time.
        QCOMPARE(demo::removeLeftoverFolders(temp.path()), 1);
        QVERIFY(!std::filesystem::exists(folder("kerrova-demo-live")));
        ::kill(live, SIGKILL);
        ::waitpid(live, nullptr, 0);
    }

    // Needs the simulator's --records and --event-every.
    void demoFollowsTheSimulatedProbeAndStopsItWithTheWindow() {
        InFreshFolder folder;
        // Kept outside the block, since the simulator can be asked for its pid only while the
        // program exists.
        qint64 pid = 0;
        {
            CKerrovaApp app;
            closeStartFailureMessage();
            QVERIFY(app.initInstance({"kerrova", "--demo"}));
            QVERIFY(app.demo() != nullptr);
            pid = app.demo()->simulator().pid();
            DeviceManager& manager = DeviceManager::instance();
            QCOMPARE(manager.count(), 1);
            // Devices are counted from 1 on the command line and from 0 here, so the demo's device
            // 1 is deviceAt(0).
            QVERIFY(manager.current == manager.deviceAt(0));
            QCOMPARE(manager.deviceAt(0)->peerPort(), app.demo()->simulator().port());
            // The user's own folder is left alone.
            QVERIFY(!fileExists(folder.dir().file(kDeviceListFile)));
            // The tick is run directly, so the test need not wait for the poll timer.
            app.mainFrame()->view()->scheduler().runTick();
            QVERIFY(app.document()->lines.size() > 300);
            app.mainFrame()->close();
        }
        QVERIFY(waitUntilGone(pid));
    }

    // Needs the simulator's log options.
    void screenshotIsSavedAfterTheSecondTick() {
        InFreshFolder folder;
        const QString png = QString::fromStdString(folder.dir().file("shot.png"));
        CKerrovaApp app;
        closeStartFailureMessage();
        QVERIFY(app.initInstance({"kerrova", "--demo", "--follow", "1", "--screenshot", png}));
        // The first tick alone does not save the picture; the second does, and the file is read
        // right after it.
        app.mainFrame()->view()->scheduler().runTick();
        app.mainFrame()->view()->scheduler().runTick();
        QImage shot(png);
        // An image is null when the file is missing or cannot be read, so this covers both.
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), app.mainFrame()->size());
    }
};

// Supplies main with a QApplication. The moc file has to be included after it because a class with
// Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(AppTest)
#include "test_gui_app.moc"
