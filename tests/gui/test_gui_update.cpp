// The update dialog and its warning, against the simulator program, with a
// sleeper that does not sleep; the frame's Update command and kerrova --update.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "../firmware/ImageFiles.h"
#include "GuiTestSupport.h"
#include "devices/DeviceListFile.h"
#include "firmware/UpdateTexts.h"
#include "monitor/CKerrovaApp.h"
#include "monitor/DialogRecovPrompt.h"
#include "monitor/DialogRecover.h"
#include "resources/CommandIds.h"
#include "resources/RecoverIds.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Upper limit for one whole update run. The QTRY macros return as soon as their condition holds,
// so a passing run does not pay for the generous value.
constexpr int kRunTimeoutMs = 60000;

// An images folder with two sound images, a damaged one and one that is not listed.
struct ImageFolder {
    // The members are built before this body runs, so dir already exists when folder() asks it for
    // a path.
    ImageFolder() {
        std::filesystem::create_directory(folder());
        file = makeImage("Probe", "4.00", 1000 - 64);
        // Kept in a member as well as on disk, so that a test can write a changed copy over the
        // listed file later on.
        writeImage(path("probe-4.00.img"), file);
        writeImage(path("probe-3.90.img"), makeImage("Probe", "3.90", 500));
        auto bad = makeImage("Broken", "1.00", 100);
        // One flipped bit spoils an otherwise complete image. The file is still written, so the
        // dialog finds it in the folder and has to leave it out: three files give two entries.
        bad[62] ^= 1;
        writeImage(path("broken.img"), bad);
    }
    std::string folder() const { return dir.file("images"); }
    std::string path(const std::string& name) const { return folder() + "/" + name; }
    TempDir dir;
    std::vector<uint8_t> file;
};

// A registry of its own with one device selected.
struct Selected {
    // The manager takes over the device and hands back a plain pointer, which stays good as long
    // as the manager keeps the device. Tests declare the dialog after this object, so the dialog,
    // which was given the manager, is destroyed first.
    explicit Selected(std::unique_ptr<ProbeDevice> made) {
        device = manager.addDevice(std::move(made));
        manager.current = device;
    }
    DeviceManager manager;
    ProbeDevice* device = nullptr;
};

std::unique_ptr<ProbeDevice> netProbe(uint16_t port) {
    return createNetworkDevice(ProbeModel::Net, kLoopback, port);
}

// The replacement sleeper ignores the time asked for and returns at once, so pauses that the
// dialog takes through it cost the tests nothing.
DialogRecover::Options fastOptions(const ImageFolder& images) {
    DialogRecover::Options options;
    options.imageFolder = images.folder();
    options.sleeper = [](int) {};
    return options;
}

// The status text is left out on purpose: the same idle controls are expected after a refusal, a
// cancel and a completed run. Start and Stop are one button, so its caption has to be compared
// too.
bool controlsIdle(const DialogRecover& d) {
    return d.startButton()->text() == "Start" && d.startButton()->isEnabled() &&
           d.cancelButton()->isEnabled() && d.recoverBox()->isEnabled();
}

// Every text the status field showed, and every position of the bar.
struct Watch {
    // Both signals fire on a change only. What the dialog showed before the Watch was made, "Idle"
    // and 0, is therefore not recorded, and a text set twice in a row counts once. The lambdas
    // hold this, so the object must stay where it was made.
    explicit Watch(DialogRecover& d) {
        QObject::connect(d.statusField(), &QLineEdit::textChanged,
                         [this](const QString& t) { texts << t; });
        QObject::connect(d.progressBar(), &QProgressBar::valueChanged,
                         [this](int v) { positions << v; });
    }
    QStringList texts;
    QList<int> positions;
};

// Asks over a device of its own, so the answer comes from the simulator and not from anything the
// dialog's device remembers. A failed request gives "?", which makes the caller's comparison fail
// with a readable value.
std::string versionOf(uint16_t port) {
    auto device = netProbe(port);
    char version[64] = {};
    if (device->protocol.GetFirmwareVersion(version, sizeof version) != 0) return "?";
    return version;
}

}  // namespace

class UpdateTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    // QTest runs this after each test function, failed ones too, so a handler that was never used
    // cannot answer a dialog of the next test.
    void cleanup() { cancelModalHandlers(); }

    // No device is registered here: opening the dialog and listing the images must work without
    // one, since the device is checked on Start.
    void opensIdleWithTheImagesListed() {
        ImageFolder images;
        DeviceManager manager;
        DialogRecover d(manager, nullptr, fastOptions(images));
        QCOMPARE(d.windowTitle(), QString("Kerrova Update"));
        QCOMPARE(d.statusField()->text(), QString("Idle"));
        QVERIFY(d.statusField()->isReadOnly());
        QCOMPARE(d.progressBar()->minimum(), 0);
        QCOMPARE(d.progressBar()->maximum(), 100);
        QCOMPARE(d.progressBar()->value(), 0);
        QCOMPARE(d.recoverBox()->text(), QString("Device recover"));
        QVERIFY(!d.recoverBox()->isChecked());
        QVERIFY(d.startButton()->isDefault());
        QVERIFY(controlsIdle(d));
        QCOMPARE(d.imageList()->count(), 2);
        // Nothing is chosen beforehand, so the user has to pick an image; Start relies on this to
        // report a missing choice.
        QCOMPARE(d.imageList()->currentIndex(), -1);
        // The fixture wrote 4.00 first, yet 3.90 leads the list. The other tests count on this
        // order when they pick index 1 to get version 4.00.
        QCOMPARE(d.imageList()->itemText(0), QString("Probe v3.90"));
        QCOMPARE(d.imageList()->itemText(1), QString("Probe v4.00"));
        // The paths run parallel to the list entries: entry 0 belongs to path 0, entry 1 to path
        // 1.
        QCOMPARE(d.imagePaths(), (std::vector<std::string>{images.path("probe-3.90.img"),
                                                           images.path("probe-4.00.img")}));
        // The controls carry the resources' numbers.
        QCOMPARE(d.findChild<QPushButton*>(QString::number(ctl::RecoverStartStop)),
                 d.startButton());
        QCOMPARE(d.findChild<QComboBox*>(QString::number(ctl::RecoverImages)), d.imageList());
        QVERIFY(d.findChild<QLabel*>() != nullptr);
    }

    void startWithoutAnEntryShowsNoImageSelected() {
        ImageFolder images;
        Selected s(netProbe(2300));
        DialogRecover d(s.manager, nullptr, fastOptions(images));
        // The result is compared without waiting, so the refusal has to come from within the
        // click, before any worker starts. No simulator is needed for the same reason.
        d.startButton()->click();
        QCOMPARE(d.statusField()->text(), QString("No image selected"));
        QVERIFY(controlsIdle(d));
        QVERIFY(!d.updateRunning());
    }

    // Three refusals, each with its own manager and dialog in its own scope, so that no state
    // passes from one to the next.
    void startChecksTheDeviceAndTheImage() {
        ImageFolder images;
        {
            DeviceManager none;
            DialogRecover d(none, nullptr, fastOptions(images));
            // A sound image is chosen, so the refusal can only be about the missing device.
            d.imageList()->setCurrentIndex(1);
            d.startButton()->click();
            QCOMPARE(d.statusField()->text(), QString("Internel error occurred"));
        }
        {
            Selected original(createNetworkDevice(ProbeModel::Original, kLoopback, 2300));
            DialogRecover d(original.manager, nullptr, fastOptions(images));
            d.imageList()->setCurrentIndex(1);
            d.startButton()->click();
            QCOMPARE(d.statusField()->text(), QString("Invalid Kerrova model"));
            QVERIFY(controlsIdle(d));
        }
        {
            // Damaged after it was listed.
            Selected s(netProbe(2300));
            DialogRecover d(s.manager, nullptr, fastOptions(images));
            // The dialog listed the file while it was sound, and the entry stays selectable. Start
            // must therefore read and check the file again instead of relying on the check made
            // for the list.
            auto damaged = images.file;
            damaged[200] ^= 1;
            writeImage(images.path("probe-4.00.img"), damaged);
            d.imageList()->setCurrentIndex(1);
            d.startButton()->click();
            QCOMPARE(d.statusField()->text(), QString("Invalid image file"));
            QVERIFY(controlsIdle(d));
            QVERIFY(!d.updateRunning());
            QVERIFY(!s.device->suspended);
        }
    }

    void warningAnsweredWithCancelDoesNothing() {
        ImageFolder images;
        Selected s(netProbe(2300));
        DialogRecover d(s.manager, nullptr, fastOptions(images));
        d.recoverBox()->setChecked(true);
        d.imageList()->setCurrentIndex(1);
        QString caption, warning;
        bool cancelIsDefault = false;
        // Registered before the click, because the prompt is modal and the click returns only once
        // it has been answered. The values are carried out and compared afterwards: a failing
        // QCOMPARE inside the lambda would leave the lambda, not the test.
        onModal([&](QWidget* widget) {
            auto* prompt = static_cast<DialogRecovPrompt*>(widget);
            caption = prompt->windowTitle();
            warning = prompt->findChild<QLabel*>(QString::number(ctl::PromptText))->text();
            cancelIsDefault = prompt->cancelButton()->isDefault();
            prompt->cancelButton()->click();
        });
        d.startButton()->click();
        QCOMPARE(caption, QString("Warning"));
        QCOMPARE(warning, QString("WARNING!  The recover process will remove all configuration "
                                  "and data files.  Are you sure you want to continue?"));
        // Enter pressed without reading must not start a process that removes data.
        QVERIFY(cancelIsDefault);
        QCOMPARE(d.statusField()->text(), QString("Idle"));
        QVERIFY(controlsIdle(d));
        QVERIFY(!d.updateRunning());
    }

    void recoverOnTheNetworkIsRefusedByTheWorker() {
        ImageFolder images;
        auto probe = SimProbe::start();
        QVERIFY(probe);
        Selected s(netProbe(probe->port()));
        QCOMPARE(s.device->connect(), 0);
        DialogRecover d(s.manager, nullptr, fastOptions(images));
        d.recoverBox()->setChecked(true);
        d.imageList()->setCurrentIndex(1);
        bool confirmed = false;
        onModal([&](QWidget* widget) {
            auto* prompt = static_cast<DialogRecovPrompt*>(widget);
            prompt->okButton()->click();
            confirmed = prompt->confirmed;
        });
        // Made before Start, so that even the first text of the run is caught.
        Watch watch(d);
        d.startButton()->click();
        QVERIFY(confirmed);
        QTRY_COMPARE_WITH_TIMEOUT(d.statusField()->text(),
                                  QString("Recover on USB connection only"), kRunTimeoutMs);
        // The text can show before the worker has ended, so the end is awaited separately before
        // the controls are compared.
        QTRY_VERIFY_WITH_TIMEOUT(!d.updateRunning(), kEventWaitMs);
        QVERIFY(controlsIdle(d));
        // A single text: the worker refused before it reported "Connecting to target", and the
        // device below is still connected and not suspended.
        QCOMPARE(watch.texts, QStringList{"Recover on USB connection only"});
        QCOMPARE(s.device->status.load(), ConnectionStatus::Connected);
        QVERIFY(!s.device->suspended);
    }

    void updatesTheSimulatorsFirmware() {
        ImageFolder images;
        auto probe = SimProbe::start({"--reset-silence-ms", "300"});
        QVERIFY(probe);
        // The starting version differs from the image's 4.00, so the same query at the end proves
        // that the simulator took the new firmware.
        QCOMPARE(versionOf(probe->port()), std::string("3.07"));
        Selected s(netProbe(probe->port()));
        DialogRecover d(s.manager, nullptr, fastOptions(images));
        d.imageList()->setCurrentIndex(1);
        Watch watch(d);
        d.startButton()->click();
        // Read straight after the click, with no event loop in between: the controls must switch
        // within the click itself, or a second click could start another run.
        QCOMPARE(d.startButton()->text(), QString("Stop"));
        QVERIFY(!d.cancelButton()->isEnabled());
        QVERIFY(!d.recoverBox()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(d.statusField()->text(), QString("Recover complete"),
                                  kRunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(controlsIdle(d), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!d.updateRunning(), kEventWaitMs);
        // The beginning and end of the run are compared exactly, while the middle is only checked
        // for 100%. The download reports go from 0% to 5%, so texts in between would break the
        // comparison.
        QCOMPARE(watch.texts.mid(0, 4), (QStringList{"Connecting to target", "Erasing flash",
                                                     "Downloading image (0% complete)",
                                                     "Downloading image (5% complete)"}));
        QVERIFY(watch.texts.contains("Downloading image (100% complete)"));
        QCOMPARE(watch.texts.mid(watch.texts.size() - 3),
                 (QStringList{"Verifying image", "Resetting target", "Recover complete"}));
        // The bar stood at 0 before the run, which is no change and so not recorded; 10 and 15 are
        // the first two moves.
        QCOMPARE(watch.positions.mid(0, 2), (QList<int>{10, 15}));
        QCOMPARE(watch.positions.last(), 100);
        QCOMPARE(d.progressBar()->value(), 100);
        QVERIFY(!s.device->suspended);
        QCOMPARE(versionOf(probe->port()), std::string("4.00"));
    }

    void stopDuringTheEraseShowsCanceled() {
        ImageFolder images;
        // The erase is made to last 20 s, so that the clicks below fall well inside it.
        auto probe = SimProbe::start({"--erase-ms", "20000"});
        QVERIFY(probe);
        Selected s(netProbe(probe->port()));
        DialogRecover d(s.manager, nullptr, fastOptions(images));
        d.imageList()->setCurrentIndex(1);
        d.show();
        d.startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.statusField()->text(), QString("Erasing flash"), 60000);
        // The status text alone is not enough: the test also waits until the target is suspended,
        // so that the check for resumption after Stop means something.
        QTRY_VERIFY_WITH_TIMEOUT(s.device->suspended, 60000);

        // While the worker runs the dialog stays: Escape, Cancel and the close box.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.reject();
        d.close();
        QVERIFY(d.isVisible());

        QElapsedTimer stopping;
        stopping.start();
        // The same button, now acting as Stop. The click is timed because it waits for the worker,
        // and that wait must not last as long as the erase.
        d.startButton()->click();
        // Far below the erase's 40 s wait, far above any busy machine's delay.
        QVERIFY(stopping.elapsed() < 10000);
        QCOMPARE(d.statusField()->text(), QString("Canceled"));
        QVERIFY(controlsIdle(d));
        QCOMPARE(d.progressBar()->value(), 0);
        QVERIFY(!d.updateRunning());
        // Late reports of the stopped run change nothing.
        QTest::qWait(100);
        QCOMPARE(d.statusField()->text(), QString("Canceled"));
        QVERIFY(!s.device->suspended);
        // Now it closes.
        d.cancelButton()->click();
        QVERIFY(!d.isVisible());
    }

    // A worker that outlives Stop's wait still holds the dialog: Cancel is grayed
    // until the worker has ended, and then closes it.
    void cancelIsGrayedUntilAWorkerThatOutlivedStopHasEnded() {
        ImageFolder images;
        auto probe = SimProbe::start();
        QVERIFY(probe);
        Selected s(netProbe(probe->port()));
        // Shared between the worker, which runs the hook below, and this thread, hence atomic.
        // They are declared before the dialog and so outlive it.
        std::atomic<bool> release{false};
        std::atomic<bool> making{false};
        DialogRecover::Options options = fastOptions(images);
        // The work device comes late: nothing Stop does can hurry it.
        options.workDevice = [&](const ProbeDevice& target) {
            making = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Once released, the hook returns the usual work device, so the stopped run ends along
            // its normal path.
            return makeWorkDevice(target);
        };
        DialogRecover d(s.manager, nullptr, options);
        d.imageList()->setCurrentIndex(1);
        d.show();
        d.startButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(making.load(), kEventWaitMs);
        d.startButton()->click();
        // Stop has given up waiting and returned, but the worker is still inside the hook, so the
        // run counts as running.
        QVERIFY(d.updateRunning());
        QVERIFY(!d.cancelButton()->isEnabled());
        // A disabled button ignores click(), so the dialog has to stay open.
        d.cancelButton()->click();
        QVERIFY(d.isVisible());

        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!d.updateRunning(), kEventWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(d.cancelButton()->isEnabled(), kEventWaitMs);
        d.cancelButton()->click();
        QVERIFY(!d.isVisible());
    }

    void updateCommandOpensTheDialogForANetProbeOnly() {
        Window window;
        QAction* update = window.frame->action(cmd::ProbeUpdate);
        QVERIFY(!update->isEnabled());
        // The function must refuse on its own account, because it can be called without going
        // through the menu action.
        QVERIFY(!openUpdateDialog(window.manager, window.frame.get()));
        ProbeDevice* original =
            window.manager.addDevice(createNetworkDevice(ProbeModel::Original, kLoopback, 2300));
        window.select(original);
        QVERIFY(!update->isEnabled());
        QVERIFY(!openUpdateDialog(window.manager, window.frame.get()));
        ProbeDevice* net = window.addProbe(2300);
        window.select(net);
        QVERIFY(!update->isEnabled());
        QString caption;
        onModal([&](QWidget* dialog) {
            caption = dialog->windowTitle();
            static_cast<QDialog*>(dialog)->reject();
        });
        // The dialog is modal, so this returns after the handler has rejected it, and the caption
        // is ready to be compared.
        window.frame->onUpdate();
        QCOMPARE(caption, QString("Kerrova Update"));
    }

    void updateOptionOpensTheDialogOnTheFirstNetProbe() {
        TempDir dir;
        const QString previous = QDir::currentPath();
        // The application looks for its device list in the current folder. That folder belongs to
        // the whole process, so the old one is put back at the end.
        QDir::setCurrent(QString::fromStdString(dir.path()));
        // The USB device comes first and the network probe second, so choosing the first entry
        // blindly would give index 0 instead of the expected 1.
        writeFile(dir.file(kDeviceListFile), "USB (00000000)\n127.0.0.1 2300 (-1)\n");
        QString caption;
        ProbeDevice* selected = nullptr;
        {
            // The inner scope ends the application before the device list is emptied below.
            CKerrovaApp app;
            onModal([&](QWidget* dialog) {
                caption = dialog->windowTitle();
                selected = DeviceManager::instance().current;
                static_cast<QDialog*>(dialog)->reject();
            });
            QVERIFY(app.initInstance({"kerrova", "--update"}));
            // The dialog may open after initInstance has returned, so the caption is awaited.
            QTRY_COMPARE_WITH_TIMEOUT(caption, QString("Kerrova Update"), kEventWaitMs);
            QVERIFY(selected != nullptr);
            QCOMPARE(selected, DeviceManager::instance().deviceAt(1));
        }
        QDir::setCurrent(previous);
        DeviceManager& manager = DeviceManager::instance();
        // The registry is a singleton that outlives this test. The selection is cleared first, so
        // that it does not point at a device removed by the loop.
        manager.current = nullptr;
        while (manager.count() > 0) manager.removeDeviceAt(0);
    }
};

QTEST_MAIN(UpdateTest)
#include "test_gui_update.moc"
