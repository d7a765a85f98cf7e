// Add Device, Remove Device and Probe Device, run through the main window's commands.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QValidator>

#include "GuiTestSupport.h"
#include "devices/DeviceListFile.h"
#include "monitor/DialogAdd.h"
#include "monitor/DialogProbe.h"
#include "monitor/IPv4AddressEdit.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Answers the dialog of a Manage command: picks a list position (or none) and presses OK.
void chooseInListLater(int position) {
    // The handler is set up before the command is triggered. It holds position by value because it
    // may run after this function has returned.
    onModal([position](QWidget* dialog) {
        auto* list = dialog->findChild<QComboBox*>();
        // A negative position leaves the list as the dialog opened it, so OK is pressed with no
        // choice made.
        if (list != nullptr && position >= 0) list->setCurrentIndex(position);
        static_cast<QDialog*>(dialog)->accept();
    });
}

// Copies the texts so that a test can compare them once the dialog is gone. The dialog must
// contain a combo box.
QStringList listedItems(QWidget* dialog) {
    QStringList items;
    auto* list = dialog->findChild<QComboBox*>();
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

}  // namespace

// Drives the dialogs in two ways: some tests build a DialogAdd directly on a local manager, others
// trigger a Manage command of a full Window. A command that opens a modal dialog does not return
// until it is closed, so the answering handler has to be registered before the trigger.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    // Qt Test calls this after each test and each data row, even a failed one, so a handler that
    // never ran cannot answer a later test's dialog.
    void cleanup() { cancelModalHandlers(); }

    // Neither row is a usable port: one holds no number, the other is above the 16-bit limit. Both
    // must lead to the same message.
    void addWithABadPortKeepsTheDialogOpen_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("empty") << "";
        QTest::newRow("past 65535") << "70000";
    }
    void addWithABadPortKeepsTheDialogOpen() {
        QFETCH(QString, port);
        DeviceManager manager;
        DialogAdd dialog(manager);
        dialog.addressEdit()->setText("192.168.1.50");
        dialog.portEdit()->setText(port);
        // Without show() the visibility check below would fail even if accept() had left the
        // dialog open.
        dialog.show();
        QString message;
        // The message box runs inside accept(), so the locals captured by reference are still
        // alive. Closing the box lets accept() go on.
        onModal([&](QWidget* box) {
            message = static_cast<QMessageBox*>(box)->text();
            box->close();
        });
        dialog.accept();
        QCOMPARE(message, QString("Please enter a positive integer."));
        QVERIFY(dialog.isVisible());
        // 0 is also the value of QDialog::Rejected, so only together with the visibility check
        // does it show that the dialog is still waiting for input.
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(manager.count(), 0);
    }

    void portFieldTakesOnlyDigits() {
        DeviceManager manager;
        DialogAdd dialog(manager);
        // Typed key by key because setText() would bypass a validator. The minus, a and x are
        // dropped, which leaves 2, 3, 0, 0.
        QTest::keyClicks(dialog.portEdit(), "-2a3x00");
        QCOMPARE(dialog.portEdit()->text(), QString("2300"));
    }

    void addAppendsANetworkDeviceAndMarksTheList() {
        Window window;
        onModal([](QWidget* widget) {
            auto* dialog = static_cast<DialogAdd*>(widget);
            dialog->addressEdit()->setText("192.168.1.50");
            dialog->portEdit()->setText("2300");
            dialog->accept();
        });
        window.frame->action(cmd::ManageAddDevice)->trigger();
        QCOMPARE(window.manager.count(), 1);
        ProbeDevice* device = window.manager.deviceAt(0);
        QCOMPARE(device->describe(), std::string("192.168.1.50 2300 (00000000)"));
        QCOMPARE(device->model, ProbeModel::Net);
        QCOMPARE(device->status.load(), ConnectionStatus::NotConnected);
        // Adding a device does not select it: current stays null until a probe command chooses
        // one.
        QVERIFY(window.manager.current == nullptr);
        QVERIFY(window.manager.listChanged);
    }

    void addCancelledStillMarksTheList() {
        Window window;
        onModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
        window.frame->action(cmd::ManageAddDevice)->trigger();
        QCOMPARE(window.manager.count(), 0);
        // The flag is set though nothing was added, so a true listChanged does not prove that the
        // list differs.
        QVERIFY(window.manager.listChanged);
    }

    void addUsbTakesWhatTheUsbMakerGives() {
        DeviceManager manager;
        DialogAdd dialog(manager);
        dialog.usbBox()->setChecked(true);
        // Port 0 is not positive, yet with the USB box checked the dialog must accept it. No modal
        // handler is set up here, so no message box is expected.
        dialog.portEdit()->setText("0");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Whether USB devices can be made is asked at run time. If the factory gives none, the
        // dialog is still accepted but the list stays empty.
        const bool usbAvailable = DeviceFactory::standard().usb(ProbeModel::Original) != nullptr;
        QCOMPARE(manager.count(), usbAvailable ? 1 : 0);
        if (usbAvailable) QCOMPARE(manager.deviceAt(0)->transportKind, TransportKind::Usb);
    }

    void addressFieldTakesFourNumbersUpTo255_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::newRow("complete") << "192.168.1.50" << int(QValidator::Acceptable);
        QTest::newRow("all 255") << "255.255.255.255" << int(QValidator::Acceptable);
        // Unfinished input must be Intermediate, not Invalid, or the field would refuse the
        // keystrokes that lead to a full address.
        QTest::newRow("typing") << "192.168." << int(QValidator::Intermediate);
        QTest::newRow("256") << "192.256.1.1" << int(QValidator::Invalid);
        QTest::newRow("five numbers") << "1.2.3.4.5" << int(QValidator::Invalid);
        QTest::newRow("letters") << "1.a.3.4" << int(QValidator::Invalid);
        QTest::newRow("four digits") << "1000.2.3.4" << int(QValidator::Invalid);
        QTest::newRow("sign") << "-1.2.3.4" << int(QValidator::Invalid);
    }
    void addressFieldTakesFourNumbersUpTo255() {
        QFETCH(QString, input);
        QFETCH(int, state);
        IPv4AddressEdit edit;
        // validate() takes the cursor position by reference, so it needs a variable.
        int position = 0;
        QCOMPARE(int(edit.validator()->validate(input, position)), state);
    }

    void addressBlanksCountAsZero() {
        IPv4AddressEdit edit;
        edit.setText("10.1..7");
        // The first number fills the highest byte: 10, 1, blank and 7 give 0A, 01, 00 and 07. In
        // the other direction C0, A8, 01, 32 give 192.168.1.50.
        QCOMPARE(edit.address(), 0x0A010007u);
        edit.setAddress(0xC0A80132);
        QCOMPARE(edit.text(), QString("192.168.1.50"));
    }

    void choiceListsEveryDescriptionWithNothingChosen() {
        Window window;
        window.addProbe(2300);
        window.addProbe(2301)->serialNumber = -1;
        QStringList items;
        // Starts at 0 so that the -1 expected below can only come from the dialog.
        int chosen = 0;
        onModal([&](QWidget* dialog) {
            items = listedItems(dialog);
            chosen = dialog->findChild<QComboBox*>()->currentIndex();
            static_cast<QDialog*>(dialog)->reject();
        });
        window.frame->action(cmd::ManageProbeDevice)->trigger();
        QCOMPARE(items, QStringList({"127.0.0.1 2300 (00000000)", "127.0.0.1 2301 (-1)"}));
        QCOMPARE(chosen, -1);
    }

    void probeDeviceSelectsAndAsksForAWholeRead() {
        Window window;
        window.addProbe(2300);
        ProbeDevice* second = window.addProbe(2301);
        chooseInListLater(1);
        window.frame->action(cmd::ManageProbeDevice)->trigger();
        QVERIFY(window.manager.current == second);
        QVERIFY(second->rereadLog);
        QVERIFY(window.frame->action(cmd::ProbeConfigure)->isEnabled());
        // Unlike adding and removing, choosing a device to probe leaves the list unmarked.
        QVERIFY(!window.manager.listChanged);
    }

    void probeWithNothingChosenChangesNothing() {
        Window window;
        ProbeDevice* first = window.addProbe(2300);
        window.select(first);
        // Cleared after select() so that a flag found set below must come from the command.
        first->rereadLog = false;
        window.addProbe(2301);
        chooseInListLater(-1);
        window.frame->action(cmd::ManageProbeDevice)->trigger();
        QVERIFY(window.manager.current == first);
        QVERIFY(!first->rereadLog);
        QVERIFY(!window.manager.deviceAt(1)->rereadLog);
    }

    void removeOfTheCurrentDeviceReturnsToSummary() {
        Window window;
        window.addProbe(2300);
        window.select(window.addProbe(2301));
        chooseInListLater(1);
        window.frame->action(cmd::ManageRemoveDevice)->trigger();
        QCOMPARE(window.manager.count(), 1);
        // The removed device was the current one, so current must be cleared or it would still
        // point to a device no longer in the list.
        QVERIFY(window.manager.current == nullptr);
        QVERIFY(!window.frame->action(cmd::ProbeConfigure)->isEnabled());
        QVERIFY(window.manager.listChanged);
    }

    void removeWithNothingChosenOnlyMarksTheList() {
        Window window;
        ProbeDevice* device = window.addProbe(2300);
        window.select(device);
        chooseInListLater(-1);
        window.frame->action(cmd::ManageRemoveDevice)->trigger();
        QCOMPARE(window.manager.count(), 1);
        QVERIFY(window.manager.current == device);
        // Pressing OK with no choice keeps the device and the selection but still sets the flag,
        // as a cancelled Add does.
        QVERIFY(window.manager.listChanged);
    }
};

// Supplies main(). The moc output is included after the class because a Q_OBJECT class defined in
// a .cpp file needs it there.
QTEST_MAIN(DialogsTest)
#include "test_gui_dialogs.moc"
