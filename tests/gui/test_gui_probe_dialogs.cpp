// Clear Log, Current Val, Max/Min and Connect, run from the Probe menu as a user
// would, against the simulator program; the requests it received are compared.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>

#include "ProbeDialogSupport.h"
#include "devices/DeviceListFile.h"
#include "monitor/CKerrovaView.h"
#include "monitor/DialogClear.h"
#include "monitor/DialogClearContinue.h"
#include "monitor/DialogClearRestart.h"
#include "monitor/DialogConnect.h"
#include "monitor/DialogCurrent.h"
#include "monitor/DialogMaxMin.h"
#include "monitor/IPv4AddressEdit.h"
#include "monitor/ProbeSeries.h"
#include "operations/PendingViewRequest.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

// Runs commands of the Probe menu in a real window against a simulated probe, then compares what
// the dialogs showed with the request numbers the probe recorded. A test first registers with
// whenShown what is to be done to a dialog, then triggers the command; the trigger returns after
// the modal dialogs have closed, so handlers copy what they see into locals that are compared
// afterwards. Following builds the window, probe and selected device, and empties the record
// before the command under test. The metatype lets the expected request series travel as a test
// data column.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// A window following one simulated probe, connected, with the record emptied.
struct Following {
    // The window is declared before the probe, so it already exists when the simulator is started.
    // addDevice takes over the new device; the pointer kept here is a borrowed one.
    explicit Following(QStringList options = {}, const std::string& state = {},
                       ProbeModel model = ProbeModel::Net)
        : probe(RecordedProbe::start(options, state)) {
        // When the simulator does not start, device stays null. Tests therefore check f.probe with
        // QVERIFY before they touch f.device.
        if (!probe) return;
        device = w.manager.addDevice(createNetworkDevice(model, kLoopback, probe->port()));
        w.select(device);
        device->connect();
        // Comes after connect() so that nothing recorded while connecting remains: series() then
        // begins with the first request of the command under test, and an empty series means the
        // command sent nothing.
        probe->forget();
    }
    void trigger(int command) { w.frame->action(command)->trigger(); }

    Window w;
    std::unique_ptr<RecordedProbe> probe;
    ProbeDevice* device = nullptr;
};

// The dialogs give their controls the resource number as object name, so field 1000 is found as
// "1000". The number must exist in the dialog, as the result of findChild is used without a null
// check.
QString fieldText(QWidget* dialog, int number) {
    return dialog->findChild<QLineEdit*>(QString::number(number))->text();
}

}  // namespace

class ProbeDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    // The sleeper is shared by every ProbeSeries, so setting it once serves the whole class. Where
    // a test needs a slow probe, the slowness comes from the simulator's --delay-ms instead.
    void initTestCase() {
        isolateSettings();
        ProbeSeries::setSleeper([](int) {});
    }
    // Runs after each test and data row, so a handler whose dialog never opened cannot answer a
    // dialog of the next one.
    void cleanup() { cancelModalHandlers(); }

    // The press column holds the object name of the button to click, or "Enter" for the key. Enter
    // must end like 1009, because the hold button is the default. Holding sends 204 after 3;
    // logging on at once sends 3 alone.
    void clearLogEitherWay_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<std::vector<int>>("series");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notice");
        const QString ready = "Probe is ready to be powered down.";
        const QString cleared = "Probe log has been cleared. The probe may now be powered off.";
        const QString reinit = "Reinitializing probe. This may take a few seconds...";
        QTest::newRow("1009") << "1009" << std::vector<int>{3, 204} << 1009 << ready << cleared;
        QTest::newRow("Enter") << "Enter" << std::vector<int>{3, 204} << 1009 << ready << cleared;
        QTest::newRow("1010") << "1010" << std::vector<int>{3} << 1010 << reinit << reinit;
    }
    void clearLogEitherWay() {
        QFETCH(QString, press);
        QFETCH(std::vector<int>, series);
        QFETCH(int, result);
        QFETCH(QString, status);
        QFETCH(QString, notice);
        Following f;
        QVERIFY(f.probe);
        // Starts from a known false, so that the last comparison shows what the command itself did
        // to the flag.
        f.device->rereadLog = false;
        QString caption, holdText, nowText, shownNotice, noticeCaption, statusMeanwhile;
        bool holdIsDefault = false, green = false;
        whenShown<DialogClear>([&](DialogClear* d) {
            caption = d->windowTitle();
            holdText = d->holdButton()->text();
            nowText = d->nowButton()->text();
            holdIsDefault = d->holdButton()->isDefault();
            if (press == "Enter")
                QTest::keyClick(d, Qt::Key_Return);
            else
                d->findChild<QPushButton*>(press)->click();
        });
        // One handler serves both notices through their common base; which of the two classes must
        // open is decided by the registration below. The status text and colour are read here
        // because they are wanted as they stand while the notice is still open, before OK lets the
        // command go on.
        auto answer = [&](DialogNotice* n) {
            noticeCaption = n->windowTitle();
            shownNotice = n->textLabel()->text();
            statusMeanwhile = f.w.statusText();
            green = f.w.statusColour() == kGreen;
            n->okButton()->click();
        };
        if (result == 1009)
            whenShown<DialogClearRestart>(answer);
        else
            whenShown<DialogClearContinue>(answer);
        f.trigger(cmd::ProbeClearLog);
        QCOMPARE(caption, QString("Kerrova - Clear log"));
        QCOMPARE(holdText, QString("Clear all log entries from probe and start logging again "
                                   "after next power on."));
        QCOMPARE(nowText,
                 QString("Clear all log entries from probe and start logging immediately."));
        QVERIFY(holdIsDefault);
        QCOMPARE(noticeCaption, QString("Dialog"));
        QCOMPARE(shownNotice, notice);
        QCOMPARE(statusMeanwhile, status);
        QVERIFY(green);
        QCOMPARE(seriesText(f.probe->series()), seriesText(series));
        // The request left for the view has the same number as the button that was chosen: 1009
        // after the hold button or Enter, 1010 after the other.
        QCOMPARE(f.w.frame->PendingViewRequest.load(), result);
        // After 1010 the next poll reads the whole log again.
        QCOMPARE(f.device->rereadLog.load(), result == 1010);
    }

    void clearLogCancelledStoresNothingPendingAndSendsNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void clearLogCancelledStoresNothingPendingAndSendsNothing() {
        QFETCH(bool, escape);
        Following f;
        QVERIFY(f.probe);
        // A request is already waiting when the dialog opens. Finding 0 afterwards shows that
        // cancelling clears the field, which a test starting from 0 could not tell.
        f.w.frame->PendingViewRequest = request::ReloadLog;
        whenShown<DialogClear>([&](DialogClear* d) {
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->cancelButton()->click();
        });
        f.trigger(cmd::ProbeClearLog);
        QCOMPARE(f.w.frame->PendingViewRequest.load(), 0);
        QVERIFY(f.probe->series().empty());
    }

    // From the first write on the progress window says so and its Cancel is grayed;
    // a cancel that still arrives changes nothing: the hold is sent all the same.
    void clearLogOnceWritingRunsToItsEnd() {
        // The delay keeps the progress window up long enough for the 5 ms watch below to see its
        // button turn gray.
        Following f({"--delay-ms", "150"});
        QVERIFY(f.probe);
        QString label;
        // Starts as true and is set to false nowhere but in the watch, so the check at the end
        // also fails if the button was never seen grayed.
        bool cancelEnabled = true;
        whenShown<DialogClear>([](DialogClear* d) { d->holdButton()->click(); });
        whenShown<QProgressDialog>([&](QProgressDialog* p) {
            // The timer belongs to the progress window and ends with it. The locals it captures by
            // reference stay valid, because the trigger below does not return before the window is
            // gone.
            auto* watch = new QTimer(p);
            connect(watch, &QTimer::timeout, p, [&, p, watch] {
                if (p->findChild<QPushButton*>()->isEnabled()) return;
                // Stopped before the signal is sent, so that the label is taken and the cancel
                // raised once.
                watch->stop();
                label = p->labelText();
                cancelEnabled = false;
                // A grayed button ignores clicks, so the signal is raised directly, as a cancel
                // already on its way would be.
                emit p->canceled();
            });
            watch->start(5);
        });
        bool noticeShown = false;
        whenShown<DialogClearRestart>([&](DialogNotice* n) {
            noticeShown = true;
            n->okButton()->click();
        });
        f.trigger(cmd::ProbeClearLog);
        QCOMPARE(label, QString("Writing to the probe..."));
        QVERIFY(!cancelEnabled);
        QVERIFY(noticeShown);
        QCOMPARE(seriesText(f.probe->series()), seriesText({3, 204}));
        QCOMPARE(f.w.frame->PendingViewRequest.load(), int(request::LogClearedPowerDown));
    }

    // Cancel while Configure still reads: nothing is written and nothing reloads.
    void configureCancelledWhileReadingWritesNothing() {
        Following f({"--delay-ms", "100"});
        QVERIFY(f.probe);
        whenShown<QProgressDialog>([](QProgressDialog* p) {
            // The wait lets the series get under way before Cancel is pressed. With p as the
            // context object the call is dropped if the window closes sooner.
            QTimer::singleShot(250, p, [p] { p->findChild<QPushButton*>()->click(); });
        });
        bool sheetShown = false;
        whenShown<QDialog>([&](QDialog* d) {
            // QProgressDialog is itself a QDialog, so this handler can be given the progress
            // window too; it must let that pass and count any other dialog as the settings sheet.
            if (d->inherits("QProgressDialog")) return;
            sheetShown = true;
            d->reject();
        });
        f.trigger(cmd::ProbeConfigure);
        QVERIFY(!sheetShown);
        const std::vector<int> sent = f.probe->series();
        // How many reads went out before the cancel depends on timing, so the exact series is not
        // compared; what matters is that 200 is not among them.
        QVERIFY(std::find(sent.begin(), sent.end(), 200) == sent.end());
        QCOMPARE(f.w.frame->PendingViewRequest.load(), 0);
    }

    void probeCommandsDoNothingWithoutASelection() {
        Window w;
        QVERIFY(w.manager.current == nullptr);
        // Here the waiting request must survive, unlike in the cancelled Clear Log: a command
        // without a device has to leave before it touches the field.
        w.frame->PendingViewRequest = request::ReloadLog;
        bool opened = false;
        onModal([&](QWidget* d) {
            opened = true;
            d->close();
        });
        for (int command : cmd::kSelectionProbeItems) {
            if (command == cmd::ProbeCalibrate) continue;
            // Enabled by hand so that the commands themselves are tried without a device, and not
            // just the graying of their menu items.
            w.frame->action(command)->setEnabled(true);
            w.frame->action(command)->trigger();
        }
        // Gives a dialog that was queued instead of opened at once the time to appear.
        QTest::qWait(50);
        QVERIFY(!opened);
        QCOMPARE(w.frame->PendingViewRequest.load(), int(request::ReloadLog));
    }

    // The reading request 12 is expected three times for both models. Request 77 for the external
    // sensor follows on the NET probe and must not be sent to the original one.
    void currentValuesReadThreeTimesThenTheExternalSensor_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<std::vector<int>>("series");
        QTest::newRow("NET") << int(ProbeModel::Net) << std::vector<int>{12, 12, 12, 77};
        QTest::newRow("original") << int(ProbeModel::Original) << std::vector<int>{12, 12, 12};
    }
    void currentValuesReadThreeTimesThenTheExternalSensor() {
        QFETCH(int, model);
        QFETCH(std::vector<int>, series);
        const auto m = static_cast<ProbeModel>(model);
        // No external sensor on the NET probe; a slow probe, so the progress shows.
        Following f({"--delay-ms", "60", "--model", m == ProbeModel::Net ? "net" : "original"},
                    "reading-external = 65535\n", m);
        QVERIFY(f.probe);
        QString progressTitle, caption, volts, frequency, temperature, external;
        bool readOnly = false;
        // The title stays empty if no progress window appears, so comparing it below also proves
        // that one was shown.
        whenShown<QProgressDialog>([&](QProgressDialog* p) { progressTitle = p->windowTitle(); });
        whenShown<DialogCurrent>([&](DialogCurrent* d) {
            caption = d->windowTitle();
            volts = fieldText(d, 1000);
            frequency = fieldText(d, 1001);
            temperature = fieldText(d, 1002);
            external = fieldText(d, 1003);
            readOnly = d->findChild<QLineEdit*>("1000")->isReadOnly();
            d->accept();
        });
        f.trigger(cmd::ProbeCurrentVal);
        QCOMPARE(seriesText(f.probe->series()), seriesText(series));
        QCOMPARE(progressTitle, QString("Kerrova"));
        QCOMPARE(caption, QString("Dialog"));
        QVERIFY(readOnly);
        // The simulated readings are not fixed, so ranges and formats are checked: 110.0 to 129.9
        // for the voltage and 50.0 to 69.9 for the frequency, both with exactly one decimal, and a
        // whole number from 70 to 79 for the temperature.
        QVERIFY2(QRegularExpression("^1[12][0-9]\\.[0-9]$").match(volts).hasMatch(),
                 qPrintable(volts));
        QVERIFY2(QRegularExpression("^[56][0-9]\\.[0-9]$").match(frequency).hasMatch(),
                 qPrintable(frequency));
        QVERIFY2(QRegularExpression("^7[0-9]$").match(temperature).hasMatch(),
                 qPrintable(temperature));
        // Both rows end with the same text by different ways: the NET probe is asked and answers
        // 65535, while the original one is never asked.
        QCOMPARE(external, QString("N/C"));
    }

    // The six reads 30 to 35 are expected in every row. Checked with OK appends 36, giving seven
    // requests; the Cancel row shows that a checked box alone resets nothing.
    void maxMinResetsOnlyOnOkWithTheBoxChecked_data() {
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::vector<int>>("series");
        const std::vector<int> reads = {30, 31, 32, 33, 34, 35};
        QTest::newRow("checked, OK") << true << true << joined({reads, {36}});
        QTest::newRow("unchecked, OK") << false << true << reads;
        QTest::newRow("checked, Cancel") << true << false << reads;
    }
    void maxMinResetsOnlyOnOkWithTheBoxChecked() {
        QFETCH(bool, check);
        QFETCH(bool, ok);
        QFETCH(std::vector<int>, series);
        Following f;
        QVERIFY(f.probe);
        QString caption, resetText, voltageMax;
        bool startsUnchecked = false;
        whenShown<DialogMaxMin>([&](DialogMaxMin* d) {
            caption = d->windowTitle();
            resetText = d->resetBox()->text();
            // Read before setChecked below, which would hide the state the dialog opened with.
            startsUnchecked = !d->resetBox()->isChecked();
            voltageMax = fieldText(d, 1032);
            d->resetBox()->setChecked(check);
            if (ok)
                d->accept();
            else
                d->reject();
        });
        f.trigger(cmd::ProbeMaxMin);
        QCOMPARE(caption, QString("Kerrova - Display Max and Min values"));
        QCOMPARE(resetText, QString("Reset max and min values"));
        QVERIFY(startsUnchecked);
        // The anchors allow a whole number, " at ", a date with a four-digit year and a time with
        // AM or PM, and nothing before or after. The moment itself varies and is not compared.
        QVERIFY2(QRegularExpression("^[0-9]+ at \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d [AP]M$")
                     .match(voltageMax)
                     .hasMatch(),
                 qPrintable(voltageMax));
        QCOMPARE(seriesText(f.probe->series()), seriesText(series));
    }

    void connectWithoutAChangeSendsNothingAndKeepsTheList() {
        Following f;
        QVERIFY(f.probe);
        // Kept for comparing addresses: the same transport object after OK means that the link was
        // not rebuilt.
        const CommController* before = f.device->transport.get();
        // Starts as the opposite of what is expected, so that the check fails if the dialog never
        // opened.
        bool usb = true;
        QString address, port;
        whenShown<DialogConnect>([&](DialogConnect* d) {
            usb = d->usbBox()->isChecked();
            address = d->addressEdit()->text();
            port = d->portEdit()->text();
            d->accept();
        });
        f.trigger(cmd::ProbeConnect);
        QVERIFY(!usb);
        QCOMPARE(address, QString("127.0.0.1"));
        QCOMPARE(port, QString::number(f.probe->port()));
        QVERIFY(f.probe->series().empty());
        QCOMPARE(f.device->transport.get(), before);
        QVERIFY(!f.w.manager.listChanged);
    }

    void connectMovesAUsbProbeToTheNetworkAndRewritesTheList() {
        Window w;
        ProbeDevice* device = w.manager.addDevice(createUsbDevice(ProbeModel::Net));
        w.select(device);
        QString caption, address, port;
        bool usb = false;
        whenShown<DialogConnect>([&](DialogConnect* d) {
            caption = d->windowTitle();
            usb = d->usbBox()->isChecked();
            address = d->addressEdit()->text();
            port = d->portEdit()->text();
            d->usbBox()->setChecked(false);
            d->addressEdit()->setText("192.168.1.50");
            d->portEdit()->setText("2300");
            d->accept();
        });
        w.frame->action(cmd::ProbeConnect)->trigger();
        QCOMPARE(caption, QString("Dialog"));
        QVERIFY(usb);
        QCOMPARE(address, QString("0.0.0.0"));
        QCOMPARE(port, QString("0"));
        QCOMPARE(device->transportKind, TransportKind::Network);
        // The first part of the address goes into the highest byte: 192 is C0, 168 is A8, 1 is 01
        // and 50 is 32.
        QCOMPARE(device->peerAddress(), 0xC0A80132u);
        QCOMPARE(device->peerPort(), uint16_t(2300));
        QVERIFY(w.manager.listChanged);
        // The next summary tick writes the list.
        w.frame->action(cmd::ManageSummary)->trigger();
        // The tick is run by hand, so the test need not wait for the timer before it reads the
        // list file.
        QVERIFY(w.frame->view()->scheduler().runTick());
        const std::string list = readFile(w.dir.file(kDeviceListFile));
        QVERIFY2(list.find("192.168.1.50") != std::string::npos &&
                     list.find("2300") != std::string::npos,
                 list.c_str());
    }

    void connectRefusesABadPortWithTheDialogOpen_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Please enter a positive integer.";
        // 67836 is 65536 + 2300, so cutting it to 16 bits would yield the plausible port 2300. The
        // limit has to be tested on the full number.
        QTest::newRow("past 65535") << "67836"
                                    << "Please enter a port number no greater than 65535.";
    }
    void connectRefusesABadPortWithTheDialogOpen() {
        QFETCH(QString, port);
        QFETCH(QString, message);
        Following f;
        QVERIFY(f.probe);
        const uint16_t before = f.device->peerPort();
        QString shown;
        bool stayedOpen = false, portActive = false;
        whenShown<DialogConnect>([&](DialogConnect* d) {
            d->portEdit()->setText(port);
            // Registered before accept(), because the message box is modal and opens inside that
            // call; it has to be answered before accept() can return.
            whenShown<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                box->accept();
            });
            d->accept();
            // Read straight after the refused accept(), since the reject() below closes the
            // dialog. Without that reject() the dialog would stay open and the trigger would not
            // return.
            stayedOpen = d->isVisible();
            portActive = d->focusWidget() == d->portEdit();
            d->reject();
        });
        f.trigger(cmd::ProbeConnect);
        QCOMPARE(shown, message);
        QVERIFY(stayedOpen);
        QVERIFY(portActive);
        // Neither the port nor the changed mark of the list may be touched by a refused entry,
        // even though the dialog was closed afterwards.
        QCOMPARE(f.device->peerPort(), before);
        QVERIFY(!f.w.manager.listChanged);
    }
};

QTEST_MAIN(ProbeDialogsTest)
#include "test_gui_probe_dialogs.moc"
