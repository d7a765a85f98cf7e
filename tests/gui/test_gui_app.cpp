// Start-up and shutdown of the program, and the demo with its simulated probe.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "GuiTestSupport.h"
#include "demo/DemoSession.h"
#include "devices/DeviceListFile.h"
#include "monitor/CKerrovaApp.h"
#include "monitor/CKerrovaView.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

bool waitUntilGone(qint64 pid) {
    for (int i = 0; i < 100 && processAlive(pid); ++i) QTest::qWait(20);
    return !processAlive(pid);
}

// The program's registry is process-wide; each test leaves it empty.
void forgetDevices() {
    DeviceManager& manager = DeviceManager::instance();
    manager.current = nullptr;
    while (manager.count() > 0) manager.removeDeviceAt(0);
    manager.celsius = false;
    manager.listChanged = false;
}

// Runs a test in a fresh current directory, as the program is run by a user.
class InFreshFolder {
  public:
    InFreshFolder() : previous_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(dir_.path()));
    }
    ~InFreshFolder() { QDir::setCurrent(previous_); }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    QString previous_;
};

// A start-up that fails shows why in a message box; the test then fails instead of waiting.
void closeStartFailureMessage() {
    onModal([](QWidget* box) {
        qWarning("start-up failed: %s", qPrintable(static_cast<QMessageBox*>(box)->text()));
        box->close();
    });
}

}  // namespace

class AppTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    void cleanup() {
        cancelModalHandlers();
        forgetDevices();
    }

    void startsFromTheCurrentDirectorysSettings() {
        InFreshFolder folder;
        writeFile(folder.dir().file(kDeviceListFile), "127.0.0.1 2300 (-1)\nUSB (00000000)\n");
        writeFile(folder.dir().file(kCelsiusMarkerFile), "");
        CKerrovaApp app;
        QVERIFY(app.initInstance({"kerrova"}));
        QCOMPARE(QCoreApplication::organizationName(),
                 QString("Local AppWizard-Generated Applications"));
        QCOMPARE(QCoreApplication::applicationName(), QString("Kerrova"));
        QVERIFY(app.mainFrame()->isVisible());
        QCOMPARE(app.mainFrame()->windowTitle(), QString("Kerrova"));
        QVERIFY(app.mainFrame()->view()->pollTimer()->isActive());
        QVERIFY(DeviceManager::instance().celsius);
        QVERIFY(DeviceManager::instance().count() >= 1);
        QVERIFY(DeviceManager::instance().current == nullptr);
        QVERIFY(app.demo() == nullptr);
    }

    void unknownOptionEndsTheStart() {
        InFreshFolder folder;
        CKerrovaApp app;
        onModal([](QWidget* box) { box->close(); });
        QVERIFY(!app.initInstance({"kerrova", "--no-such-option"}));
        QCOMPARE(app.failureCode(), 2);
    }

    void helpOptionEndsTheStartWithoutAWindow() {
        InFreshFolder folder;
        CKerrovaApp app;
        QVERIFY(!app.initInstance({"kerrova", "--help"}));
        QCOMPARE(app.failureCode(), 0);
        QVERIFY(app.mainFrame() == nullptr);
    }

    void demoSessionListsItsProbeAndStopsIt() {
        qint64 pid = 0;
        QString folder;
        {
            DemoSession demo(QStringList{});
            QVERIFY2(demo.start(), qPrintable(demo.error()));
            folder = demo.folder();
            pid = demo.simulator().pid();
            QVERIFY(processAlive(pid));
            const std::string list = readFile((folder + "/" + kDeviceListFile).toStdString());
            QCOMPARE(QString::fromStdString(list),
                     QString("127.0.0.1 %1 (00000000)\n").arg(demo.simulator().port()));
        }
        QVERIFY(waitUntilGone(pid));
        QVERIFY(!QDir(folder).exists());
    }

    // Needs the simulator's --records and --event-every.
    void demoFollowsTheSimulatedProbeAndStopsItWithTheWindow() {
        InFreshFolder folder;
        qint64 pid = 0;
        {
            CKerrovaApp app;
            closeStartFailureMessage();
            QVERIFY(app.initInstance({"kerrova", "--demo", "--follow", "1"}));
            QVERIFY(app.demo() != nullptr);
            pid = app.demo()->simulator().pid();
            DeviceManager& manager = DeviceManager::instance();
            QCOMPARE(manager.count(), 1);
            QVERIFY(manager.current == manager.deviceAt(0));
            QCOMPARE(manager.deviceAt(0)->peerPort(), app.demo()->simulator().port());
            // The user's own folder is left alone.
            QVERIFY(!fileExists(folder.dir().file(kDeviceListFile)));
            app.mainFrame()->view()->runTick();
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
        app.mainFrame()->view()->runTick();
        app.mainFrame()->view()->runTick();
        QImage shot(png);
        QVERIFY(!shot.isNull());
        QCOMPARE(shot.size(), app.mainFrame()->size());
    }
};

QTEST_MAIN(AppTest)
#include "test_gui_app.moc"
