// The calibration dialog from the Probe menu and from the view's first-connection
// prompt, against the simulator program, with the waits left out.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTest>

#include "ProbeDialogSupport.h"
#include "monitor/CKerrovaView.h"
#include "monitor/DialogCalibrate.h"
#include "monitor/ProbeSeries.h"
#include "operations/FactoryFolder.h"
#include "resources/CommandIds.h"
#include "resources/ProbeDialogIds.h"

using namespace kerrova;
using namespace kerrova::test;

// Opens the calibration dialog on a connected simulator probe and checks both what the user sees
// and which requests reach the probe. Following connects a device and empties the probe's record;
// a test then registers a whenShown handler, which plays the user inside the dialog, and triggers
// the menu command. Afterwards the recorded request numbers are compared with kNetCreation,
// followed by netOkSeries if OK went through. The last test reaches the same dialog by painting
// the view instead. FactoryBench works through an environment variable of the whole process, so it
// is built before the window.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

namespace id = ctl::calibrate;

// What the probe receives from opening the dialog alone: a cancelled dialog leaves exactly this
// series, and an accepted one appends netOkSeries to it.
const std::vector<int> kNetCreation = joined({{13}, times(8, 12), {12, 77}});

// The OK series of a NET probe; the serial number only when its box is checked.
std::vector<int> netOkSeries(bool serial) {
    // The optional 14 falls between a 12 and the 7. Both branches spell out std::vector<int>
    // because a bare braced list is not an expression and cannot stand in a conditional.
    return joined({{3, 24, 28, 86, 19, 21, 25, 12, 25, 29, 87, 24},
                   times(8, 12),
                   {25, 12},
                   serial ? std::vector<int>{14} : std::vector<int>{},
                   {7, 3, 200, 36, 12, 12}});
}

// The factory bench's folder, with or without its serial-number file.
struct FactoryBench {
    explicit FactoryBench(bool serialFile) {
        if (serialFile) writeFile(dir.file(kFactorySerialNumberFile), "1\n");
        qputenv(kFactoryFolderVariable, QByteArray::fromStdString(dir.path()));
    }
    // The destructor's body runs before dir is destroyed, so the variable does not outlive the
    // folder it names, nor reach the next test.
    ~FactoryBench() { qunsetenv(kFactoryFolderVariable); }
    TempDir dir;
};

// A window with one selected, connected NET probe. If the simulator does not start, the
// constructor returns early and device stays null, which is why each test checks f.probe before
// anything else.
struct Following {
    explicit Following(const QStringList& options = {}) : probe(RecordedProbe::start(options)) {
        if (!probe) return;
        device =
            w.manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, probe->port()));
        w.select(device);
        device->connect();
        // Drops what connecting recorded, so that a test's series begins with the dialog's own
        // requests.
        probe->forget();
    }
    // The probe's voltage calibration as it holds it now.
    std::pair<uint32_t, int32_t> voltageCalibration() {
        // A second device on the same port asks the probe itself, so the result does not depend on
        // what the window's device remembers. The question is a request to the recorded probe too,
        // so series are compared before it or after another forget().
        auto other = createNetworkDevice(ProbeModel::Net, kLoopback, probe->port());
        uint32_t multiplier = 0;
        int32_t adder = 0;
        other->protocol.GetVoltageCalibration(multiplier, adder);
        return {multiplier, adder};
    }

    Window w;
    std::unique_ptr<RecordedProbe> probe;
    ProbeDevice* device = nullptr;
};

// Controls carry their id in decimal as object name. The id must exist in the dialog, since the
// found pointer is used unchecked.
bool enabled(DialogCalibrate* d, int number) {
    return d->findChild<QWidget*>(QString::number(number))->isEnabled();
}

}  // namespace

class CalibrateTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        isolateSettings();
        ProbeSeries::setSleeper([](int) {});
        // A factory folder inherited from the developer's shell would switch on the controls that
        // the tests without a bench expect to be disabled.
        qunsetenv(kFactoryFolderVariable);
    }
    // Runs after each test and each data row, so a handler left waiting by a test that failed
    // early cannot act on the next one's dialog.
    void cleanup() { cancelModalHandlers(); }

    void outsideFactoryModeTheLogIsClearedAndTheAdderIs52() {
        Following f;
        QVERIFY(f.probe);
        QString caption;
        QStringList labels;
        QList<int> disabled, usable;
        bool clearChecked = false, serialChecked = true, targetsEqual = false;
        // Registered before the trigger, because the dialog is handled while trigger() is still
        // running. The handler only collects values: a QVERIFY inside it would return from the
        // lambda and let the test go on.
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            caption = d->windowTitle();
            for (QLabel* l : d->findChildren<QLabel*>()) labels << l->text();
            for (int n : {id::SetAdder, id::Adder, id::Serial, id::SetSerial, id::ClearLog})
                if (!enabled(d, n)) disabled << n;
            for (int n : {id::SetTime, id::TargetVolts, id::TargetTemperature, id::TargetExternal})
                if (enabled(d, n)) usable << n;
            clearChecked = d->box(id::ClearLog)->isChecked();
            serialChecked = d->box(id::SetSerial)->isChecked();
            // Targets start out equal to the present readings, so accepting without typing asks
            // for no change of value.
            targetsEqual =
                d->field(id::TargetVolts)->text() == d->field(id::PresentVolts)->text() &&
                d->field(id::TargetTemperature)->text() ==
                    d->field(id::PresentTemperature)->text() &&
                d->field(id::TargetExternal)->text() == d->field(id::PresentExternal)->text();
            d->accept();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QCOMPARE(caption, QString("Kerrova - Calibrate"));
        QVERIFY(labels.contains(
            "By Clicking \"OK\" button, you are going to make permanent change to the voltage "
            "and temperature calibration on this Kerrova NET.  The accuracy of the unit cannot "
            "be guaranteed after this operation."));
        QVERIFY(labels.contains(
            "Please click \"Cancel\" if you are not sure about the calibration process."));
        QCOMPARE(disabled.size(), 5);
        QCOMPARE(usable.size(), 4);
        QVERIFY(clearChecked);
        QVERIFY(!serialChecked);  // the probe's serial number is not 0
        QVERIFY(targetsEqual);
        QCOMPARE(seriesText(f.probe->series()),
                 seriesText(joined({kNetCreation, netOkSeries(false)})));
        // The Adder field was disabled and left alone, yet the probe must hold 52 once the dialog
        // is accepted.
        QCOMPARE(f.voltageCalibration().second, 52);
    }

    void factoryBenchWithEveryBoxCheckedSendsTheWholeSeries() {
        // Declared before Following, so it is also destroyed after it: the variable stays set for
        // the window's whole life.
        FactoryBench bench(true);
        Following f;
        QVERIFY(f.probe);
        bool allEnabled = false;
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            allEnabled = true;
            for (int n : {id::SetAdder, id::Adder, id::Serial, id::SetSerial, id::ClearLog})
                allEnabled = allEnabled && enabled(d, n);
            // Of these boxes only SetSerial changes the expected series, by adding the 14.
            for (int n : {id::ClearLog, id::SetSerial, id::SetTime, id::SetAdder})
                d->box(n)->setChecked(true);
            d->field(id::Serial)->setText("777");
            d->field(id::TargetVolts)->setText("120.0");
            d->accept();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QVERIFY(allEnabled);
        QCOMPARE(seriesText(f.probe->series()),
                 seriesText(joined({kNetCreation, netOkSeries(true)})));
        const auto serial = f.probe->requests(14);
        // Guards the index below and also proves that the serial number was sent once. The 777
        // typed above is read back from four bytes at offset 2 of that frame.
        QCOMPARE(serial.size(), size_t(1));
        QCOMPARE(frameNumber(serial[0], 2, 4), 777u);
    }

    void cancelSendsNothingAfterTheReadings() {
        Following f;
        QVERIFY(f.probe);
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) { d->reject(); });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QCOMPARE(seriesText(f.probe->series()), seriesText(kNetCreation));
    }

    // A target that would calibrate to a multiplier of 0 is asked for again; blanks
    // around a sound one are fine.
    void aTargetThatIsNoPositiveNumberKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("volts");
        QTest::addColumn<QString>("temperature");
        QTest::addColumn<QString>("message");
        // Each row has one bad field at most: 72 is a sound temperature and 120 a sound voltage,
        // so the message shows which field was refused.
        const QString voltage = "Please enter the voltage target as a number greater than 0.";
        const QString whole = "Please enter the temperature target as a whole number.";
        QTest::newRow("empty") << ""
                               << "72" << voltage;
        // Skipping the leading blank must not be enough to pass, as the text after it is still no
        // number.
        QTest::newRow("blank first") << " x120"
                                     << "72" << voltage;
        QTest::newRow("zero") << "0"
                              << "72" << voltage;
        QTest::newRow("negative") << "-120"
                                  << "72" << voltage;
        QTest::newRow("words") << "high"
                               << "72" << voltage;
        QTest::newRow("temperature not whole") << "120"
                                               << "72.5" << whole;
    }
    void aTargetThatIsNoPositiveNumberKeepsTheDialogOpen() {
        QFETCH(QString, volts);
        QFETCH(QString, temperature);
        QFETCH(QString, message);
        Following f;
        QVERIFY(f.probe);
        const auto before = f.voltageCalibration();
        // Reading the calibration was a request as well; without this it would stand in front of
        // the expected series.
        f.probe->forget();
        QString told;
        bool stillOpen = false;
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            d->field(id::TargetVolts)->setText(volts);
            d->field(id::TargetTemperature)->setText(temperature);
            // The message box opens inside accept(), so its handler has to be waiting before that
            // call. When accept() returns the box is already gone, and isVisible() tells whether
            // the dialog survived.
            whenShown<QMessageBox>([&](QMessageBox* box) {
                told = box->text();
                box->accept();
            });
            d->accept();
            stillOpen = d->isVisible();
            // Ends the dialog that the refused accept() left open; otherwise trigger() would not
            // return.
            d->reject();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QCOMPARE(told, message);
        QVERIFY(stillOpen);
        // The same series as after a plain cancel: the refused OK sent nothing.
        QCOMPARE(seriesText(f.probe->series()), seriesText(kNetCreation));
        QVERIFY(f.voltageCalibration() == before);
    }

    void blanksAroundTheTargetsAreAllowed() {
        Following f;
        QVERIFY(f.probe);
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            // Blanks on both sides here and in front only for the temperature, which otherwise
            // keeps its present reading.
            d->field(id::TargetVolts)->setText(" 120.0 ");
            d->field(id::TargetTemperature)
                ->setText(" " + d->field(id::PresentTemperature)->text());
            d->accept();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QCOMPARE(seriesText(f.probe->series()),
                 seriesText(joined({kNetCreation, netOkSeries(false)})));
        QVERIFY(f.voltageCalibration().first > 0);
    }

    void aTemperatureTargetMovesTheAdderByTheDifference() {
        Following f;
        QVERIFY(f.probe);
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            const int present = d->field(id::PresentTemperature)->text().toInt();
            // With a present reading of 72 the target becomes 75, so an adder that started at 0
            // must end at 3, whatever the reading is.
            d->field(id::TargetTemperature)->setText(QString::number(present + 3));
            d->accept();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        // The series holds a single 29. Its adder is the two bytes at offset 6, cast to int16_t
        // because it is a signed value.
        const auto set = f.probe->requests(29);
        QCOMPARE(set.size(), size_t(1));
        // Multiplier then adder; the simulator's adder starts at 0.
        QCOMPARE(int16_t(frameNumber(set[0], 6, 2)), int16_t(3));
    }

    void theAcceptedDialogStaysOnScreenBehindTheProgress() {
        Following f({"--delay-ms", "20"});
        QVERIFY(f.probe);
        bool visible = false, closedAfter = false;
        QString progressTitle;
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            // Waits for the progress window that accept() opens. If none appeared, visible would
            // stay false and the test would fail.
            whenShown<QProgressDialog>([&](QProgressDialog* p) {
                progressTitle = p->windowTitle();
                visible = d->isVisible();
            });
            d->accept();
            // accept() returns only after the progress is over, so the dialog is visible during
            // the series and hidden here.
            closedAfter = !d->isVisible();
        });
        f.w.frame->action(cmd::ProbeCalibrate)->trigger();
        QVERIFY(visible);
        QVERIFY(closedAfter);
        QCOMPARE(progressTitle, QString("Kerrova"));
    }

    void theFirstConnectionOnABenchOpensTheDialog() {
        FactoryBench bench(false);
        Following f;
        QVERIFY(f.probe);
        bool promptFlag = false, opened = false;
        whenShown<DialogCalibrate>([&](DialogCalibrate* d) {
            opened = true;
            // Read while the dialog is open; the test later waits for the same flag to drop once
            // the dialog is rejected.
            promptFlag = f.w.frame->view()->scheduler().calibrationPromptOpen;
            d->reject();
        });
        // A log serial number of 0 and a paint of the view set off the prompt, with no menu
        // command. The dialog comes from the event loop, hence the wait that follows.
        f.w.doc->logSerialNumber = 0;
        f.w.paintView();
        QTRY_VERIFY_WITH_TIMEOUT(opened, kEventWaitMs);
        QVERIFY(promptFlag);
        QTRY_VERIFY_WITH_TIMEOUT(!f.w.frame->view()->scheduler().calibrationPromptOpen,
                                 kEventWaitMs);
        QCOMPARE(seriesText(f.probe->series()), seriesText(kNetCreation));
    }
};

QTEST_MAIN(CalibrateTest)
#include "test_gui_calibrate.moc"
