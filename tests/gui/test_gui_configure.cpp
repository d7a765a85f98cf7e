// The Configure sheet from the Probe menu against the simulator program: the read
// and write series, what goes back when nothing was touched, the conversions of
// typed values, the password check and the typing limits.
#include <sys/prctl.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <algorithm>

#include "ProbeDialogSupport.h"
#include "monitor/DialogPasswordMismatch.h"
#include "monitor/IPv4AddressEdit.h"
#include "monitor/PropertyPage.h"
#include "monitor/PropertySheetConfigure.h"
#include "operations/ConfigureSettings.h"
#include "operations/PendingViewRequest.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// The 21 reads made when the sheet opens and the 22 writes made by OK, in the order the probe must
// see them. Each opcode stands once even if its value takes several requests, because the tests
// pass the recorded series through commands() first.
const std::vector<int> kNetReads = {13, 16, 8,  18, 20, 22, 76, 88, 38, 40, 42,
                                    45, 47, 78, 49, 51, 53, 57, 71, 73, 59};
const std::vector<int> kNetWrites = {17, 19, 21, 23, 89, 75, 39, 41, 43, 46,  48,
                                     79, 50, 52, 54, 56, 58, 72, 74, 60, 200, 201};
// The original model gets the same order without the opcodes for the network and email settings,
// which matches its sheet of two pages.
const std::vector<int> kOriginalReads = {13, 16, 8, 18, 20, 22, 88};
const std::vector<int> kOriginalWrites = {17, 19, 21, 23, 89, 200, 201};

// Tab positions. On the original model only the first two exist.
constexpr int kInfo = 0, kAlarm = 1, kIp = 2, kEmail = 3;

// A window connected to one simulated probe of the given model. The same model is passed to the
// simulator's command line and to the device, since both must agree on which settings exist. A
// probe that fails to start leaves the pointers null, and forget() at the end makes the recorded
// series begin with the sheet's reads.
struct Following {
    explicit Following(ProbeModel model = ProbeModel::Net, QStringList options = {})
        : model(model) {
        options << "--model" << (model == ProbeModel::Net ? "net" : "original");
        probe = RecordedProbe::start(options);
        if (!probe) return;
        device = w.manager.addDevice(createNetworkDevice(model, kLoopback, probe->port()));
        w.select(device);
        device->connect();
        probe->forget();
    }
    // The settings the probe holds now, read over a link of their own.
    ConfigureSettings held() {
        // These reads reach the same simulator, so they have to come before a forget() or after
        // the series has been compared.
        auto other = createNetworkDevice(model, kLoopback, probe->port());
        return readSettings(*other);
    }
    // Returns only when the sheet has closed, so the handler that answers it must be registered
    // beforehand.
    void configure() { w.frame->action(cmd::ProbeConfigure)->trigger(); }

    Window w;
    ProbeModel model;
    std::unique_ptr<RecordedProbe> probe;
    ProbeDevice* device = nullptr;
};

template <typename T = QLineEdit>
T* control(QWidget* sheet, int number) {
    // Finds a control by its resource number in decimal. The type must match as well: a check box
    // looked up as the default QLineEdit gives null.
    return sheet->findChild<T*>(QString::number(number));
}

// Shows the page, as a click on its tab would.
void visit(PropertySheetConfigure* sheet, int page) {
    // The sheet may refuse the change when the page being left holds a bad value, so after this
    // call the current page need not be the one asked for.
    sheet->tabs()->setCurrentIndex(page);
    QCoreApplication::processEvents();
}

// One entry per command: a text or block travels in several requests of one opcode.
std::vector<int> commands(const RecordedProbe& probe) {
    std::vector<int> series = probe.series();
    // Only neighbours that are equal are merged: 74, 74, 60 becomes 74, 60, but a 74 sent again
    // later stays. Two separate commands of one opcode in direct succession also merge, so tests
    // that need the number of requests use requests() instead.
    series.erase(std::unique(series.begin(), series.end()), series.end());
    return series;
}

int count(const std::vector<int>& series, int opcode) {
    return static_cast<int>(std::count(series.begin(), series.end(), opcode));
}

}  // namespace

// Checks the sheet from two sides: the requests the probe recorded, and the settings it holds
// afterwards, read back over a separate link. Each test starts its own simulator, registers a
// handler that plays the user, and calls configure(), which opens the sheet and lets the handler
// edit fields and press OK or Cancel. The results are compared once the sheet has closed.
class ConfigureTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    // Drops handlers whose dialog never came up, so they cannot answer one in the next test.
    void cleanup() { cancelModalHandlers(); }

    void okWithoutChangesWritesBackWhatWasRead_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("celsius");
        QTest::addColumn<bool>("visitAll");
        QTest::addColumn<std::vector<int>>("series");
        QTest::newRow("NET") << int(ProbeModel::Net) << false << false
                             << joined({kNetReads, kNetWrites});
        // The probe holds Fahrenheit degrees, so this row catches rounding on the way through the
        // display. 85 F shown as 29 C and converted back would be written as 84 F.
        QTest::newRow("NET, Celsius, every page shown")
            << int(ProbeModel::Net) << true << true << joined({kNetReads, kNetWrites});
        QTest::newRow("original") << int(ProbeModel::Original) << false << true
                                  << joined({kOriginalReads, kOriginalWrites});
    }
    void okWithoutChangesWritesBackWhatWasRead() {
        QFETCH(int, model);
        QFETCH(bool, celsius);
        QFETCH(bool, visitAll);
        QFETCH(std::vector<int>, series);
        Following f(static_cast<ProbeModel>(model));
        QVERIFY(f.probe);
        f.w.manager.celsius = celsius;
        const ConfigureSettings before = f.held();
        // Removes the reads made by held() just above, which would otherwise stand in front of the
        // expected series.
        f.probe->forget();
        QString title = "?";
        QStringList tabs;
        int opensOn = -1;
        bool masked = false, dhcpHidden = false;
        QString external;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            title = sheet->windowTitle();
            opensOn = sheet->tabs()->currentIndex();
            for (int i = 0; i < sheet->tabs()->count(); ++i) tabs << sheet->tabs()->tabText(i);
            if (visitAll)
                for (int i = 1; i < sheet->tabs()->count(); ++i) visit(sheet, i);
            // Only the NET sheet has these controls. On the original model the lookups would give
            // null.
            if (sheet->tabs()->count() == 4) {
                masked = control(sheet, 1071)->echoMode() == QLineEdit::Password &&
                         control(sheet, 1069)->echoMode() == QLineEdit::Password;
                dhcpHidden = !control<QCheckBox>(sheet, 1046)->isVisible();
            }
            external = control(sheet, 1018)->text();
            sheet->accept();
        });
        f.configure();
        QCOMPARE(title, QString());
        QCOMPARE(opensOn, kInfo);
        if (model == int(ProbeModel::Net)) {
            QCOMPARE(tabs, QStringList({"Info", "Alarm", "IP Config", "Email"}));
            if (visitAll) QVERIFY(masked);
            if (visitAll) QVERIFY(dhcpHidden);
        } else {
            QCOMPARE(tabs, QStringList({"Info", "Alarm"}));
            QCOMPARE(external, QString("N/A"));
        }
        QCOMPARE(seriesText(commands(*f.probe)), seriesText(series));
        // After OK the frame has a log reload pending; a cancelled sheet leaves this at 0.
        QCOMPARE(f.w.frame->PendingViewRequest.load(), int(request::ReloadLog));
        // Every setting as it was, to the degree and the character.
        const ConfigureSettings after = f.held();
        for (size_t i = 0; i < kSettingCount; ++i) {
            const auto s = static_cast<Setting>(i);
            // The clock moves on between the two readings, so it cannot be compared. Settings the
            // model does not have are left out too.
            if (s == Setting::Clock || s == Setting::Version || !before.applies(s)) continue;
            // A setting holds either a number or a text, so both are compared, and the key names
            // the setting in a failure.
            QVERIFY2(before.number(s) == after.number(s) && before.text(s) == after.text(s),
                     settingInfo(s).key);
        }
    }

    void typedValuesAreConverted_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("celsius");
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("expected");
        // Passed as int, so that the column needs no metatype of its own.
        const int high = int(Setting::TemperatureHigh), low = int(Setting::TemperatureLow);
        QTest::newRow("85F") << 1012 << "85F" << false << high << 85;
        // A letter after the number decides the unit, whatever the display is set to: 30 x 9 / 5 +
        // 32 = 86. The letter may be in lower case, as the row with 25c shows.
        QTest::newRow("30C") << 1012 << "30C" << false << high << 86;
        QTest::newRow("-10C") << 1013 << "-10C" << true << low << 14;
        // Without a letter the display unit decides, so the same 20 is stored as 68 or as 20.
        QTest::newRow("20 in Celsius") << 1012 << "20" << true << high << 68;
        QTest::newRow("20 in Fahrenheit") << 1012 << "20" << false << high << 20;
        QTest::newRow("external 25c") << 1018 << "25c" << false << int(Setting::ExternalHigh) << 77;
        // Frequencies are held in tenths, so 61.2 becomes 612.
        QTest::newRow("frequency 61.2")
            << 1010 << "61.2" << false << int(Setting::FrequencyHigh) << 612;
        QTest::newRow("volts") << 1009 << "101" << false << int(Setting::VoltageLow) << 101;
    }
    void typedValuesAreConverted() {
        QFETCH(int, number);
        QFETCH(QString, typed);
        QFETCH(bool, celsius);
        QFETCH(int, setting);
        QFETCH(int, expected);
        Following f;
        QVERIFY(f.probe);
        f.w.manager.celsius = celsius;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kAlarm);
            control(sheet, number)->setText(typed);
            sheet->accept();
        });
        f.configure();
        QCOMPARE(f.held().number(static_cast<Setting>(setting)), int64_t(expected));
    }

    void theSmtpServerGoesAsAnAddressOnlyWhenDotted_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<uint>("address");
        // The first part of the address goes into the highest byte: 192, 168, 1 and 20 are C0, A8,
        // 01 and 14. A host name sends 0 in its place.
        QTest::newRow("dotted quad") << "192.168.1.20" << 0xC0A80114u;
        QTest::newRow("host name") << "mail.example.com" << 0u;
    }
    void theSmtpServerGoesAsAnAddressOnlyWhenDotted() {
        QFETCH(QString, server);
        QFETCH(uint, address);
        Following f;
        QVERIFY(f.probe);
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kEmail);
            control(sheet, 1064)->setText(server);
            sheet->accept();
        });
        f.configure();
        const auto sent = f.probe->requests(56);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(frameNumber(sent[0], 2, 4), uint32_t(address));
        // The typed text is stored in both cases, so the address is sent in addition to it and
        // does not replace it.
        QCOMPARE(QString::fromStdString(f.held().text(Setting::EmailSmtpServer)), server);
    }

    void differentPasswordsNeverWriteAndTheCorrectedOkWritesOnce() {
        Following f;
        QVERIFY(f.probe);
        QString caption, warning;
        bool stayedOpen = false;
        std::vector<int> afterMismatch;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kEmail);
            control(sheet, 1071)->setText("Secret1");
            // Differs from the first only in the case of one letter, so the comparison has to be
            // case-sensitive.
            control(sheet, 1069)->setText("secret1");
            whenShown<DialogPasswordMismatch>([&](DialogPasswordMismatch* d) {
                caption = d->windowTitle();
                warning = d->textLabel()->text();
                d->okButton()->click();
            });
            sheet->accept();
            stayedOpen = sheet->isVisible();
            // Taken between the two attempts, as the final series would no longer show whether the
            // first one wrote something.
            afterMismatch = commands(*f.probe);
            // The values as the user left them; correcting the second one is enough.
            control(sheet, 1069)->setText("Secret1");
            sheet->accept();
        });
        f.configure();
        QCOMPARE(caption, QString("Dialog"));
        QCOMPARE(warning, QString("Warning: Passwords do not match."));
        QVERIFY(stayedOpen);
        QCOMPARE(seriesText(afterMismatch), seriesText(kNetReads));
        const auto series = commands(*f.probe);
        // One write pass in all: the refused OK must not have begun one that the second OK then
        // repeats.
        QCOMPARE(count(series, 200), 1);
        QCOMPARE(count(series, 74), 1);
        QCOMPARE(f.held().text(Setting::EmailPassword), std::string("Secret1"));
    }

    void thePasswordStaysOutOfCoreDumpsWhileTheSheetIsOpen() {
        Following f;
        QVERIFY(f.probe);
        // The dumpable flag belongs to the whole process, and at 0 the kernel writes no core dump
        // for it. The value from before is kept because the sheet has to restore it and not simply
        // set it to 1.
        const int before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        int whileOpen = -1;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            whileOpen = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
            sheet->reject();
        });
        f.configure();
        QCOMPARE(whileOpen, 0);
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), before);
    }

    void aValueThePageCannotTakeKeepsItOpenWithTheFieldActive_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byOk");
        QTest::addColumn<QString>("message");
        // The length rows are one character past the limit, 33 for 32 and 21 for 20. With byOk
        // false the test tries to switch to another tab, and with true it presses OK; both must
        // run the same check.
        QTest::newRow("location, leaving the page") << kInfo << 1006 << QString(33, 'a') << false
                                                    << "Please enter no more than 32 characters.";
        QTest::newRow("subject, OK") << kEmail << 1068 << QString(21, 's') << true
                                     << "Please enter no more than 20 characters.";
        QTest::newRow("port, OK") << kIp << 1047 << "23x" << true
                                  << "Please enter a positive integer.";
        // Cut down to 16 bits this number would pass as port 2300, since 67836 - 65536 = 2300, so
        // the range has to be checked on the full value.
        QTest::newRow("port past 65535") << kIp << 1047 << "67836" << true
                                         << "Please enter a port number no greater than 65535.";
        QTest::newRow("volts, leaving the page")
            << kAlarm << 1008 << "abc" << false << "Please enter a whole number.";
        QTest::newRow("volts negative")
            << kAlarm << 1008 << "-5" << true << "Please enter a value that is not negative.";
        QTest::newRow("frequency negative")
            << kAlarm << 1010 << "-60" << true << "Please enter a value that is not negative.";
    }
    void aValueThePageCannotTakeKeepsItOpenWithTheFieldActive() {
        QFETCH(int, page);
        QFETCH(int, number);
        QFETCH(QString, typed);
        QFETCH(bool, byOk);
        QFETCH(QString, message);
        Following f;
        QVERIFY(f.probe);
        QString shown;
        int onPage = -1;
        bool open = false, active = false;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, page);
            QLineEdit* field = control(sheet, number);
            // Set by the program and not typed, since typing stops at the limit and would never
            // produce a text that is too long.
            field->setText(typed);
            whenShown<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                box->accept();
            });
            if (byOk)
                sheet->accept();
            else
                visit(sheet, page == kInfo ? kAlarm : kInfo);
            QCoreApplication::processEvents();
            onPage = sheet->tabs()->currentIndex();
            open = sheet->isVisible();
            // The field must have the focus within the sheet, so that the user can correct the
            // value at once.
            active = sheet->focusWidget() == field;
            sheet->reject();
        });
        f.configure();
        QCOMPARE(shown, message);
        QCOMPARE(onPage, page);
        QVERIFY(open);
        QVERIFY(active);
        QCOMPARE(seriesText(commands(*f.probe)), seriesText(kNetReads));
        // Nothing was written, so no reload of the log may be pending.
        QCOMPARE(f.w.frame->PendingViewRequest.load(), 0);
    }

    void typingStopsAtTheLimit() {
        Following f;
        QVERIFY(f.probe);
        qsizetype body = 0, location = 0;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            // Sent as key presses, because the limit applies while the user types. The sheet opens
            // on the Info page, so this field needs no visit() first.
            QTest::keyClicks(control(sheet, 1006), QString(40, 'l'));
            location = control(sheet, 1006)->text().size();
            visit(sheet, kEmail);
            QTest::keyClicks(control<QPlainTextEdit>(sheet, 1067), QString(85, 'b'));
            body = control<QPlainTextEdit>(sheet, 1067)->toPlainText().size();
            sheet->reject();
        });
        f.configure();
        QCOMPARE(location, qsizetype(32));
        QCOMPARE(body, qsizetype(80));
    }

    void anUnreadRangeIsWrittenOnceTheUserGaveAllOfIt() {
        // Refusing opcode 18 makes the read of the voltage range fail, so the sheet knows neither
        // limit nor the enable flag. The write with 19 carries all three and may go only when the
        // user has supplied each of them.
        Following f(ProbeModel::Net, {"--refuse", "18"});
        QVERIFY(f.probe);
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kAlarm);
            control(sheet, 1008)->setText("130");
            control(sheet, 1009)->setText("100");
            // Checked, then unchecked again: the user says "off".
            control<QCheckBox>(sheet, 1014)->click();
            control<QCheckBox>(sheet, 1014)->click();
            sheet->accept();
        });
        f.configure();
        const auto sent = f.probe->requests(19);
        QCOMPARE(sent.size(), size_t(1));
        // The write holds the high limit in two bytes from offset 2, the low limit in two from
        // offset 4 and the enable flag in one at offset 6.
        QCOMPARE(frameNumber(sent[0], 2, 2), 130u);
        QCOMPARE(frameNumber(sent[0], 4, 2), 100u);
        QCOMPARE(frameNumber(sent[0], 6, 1), 0u);
    }

    // What the user typed for a range whose read failed cannot go without the rest of
    // the range: the message says it was not written, and why.
    void typedValuesThatCannotBeWrittenAreNamed() {
        // Two reads are refused, and in each of the two groups the user fills in just one value.
        // The message has to name that value together with a missing one that held it back.
        Following f(ProbeModel::Net, {"--refuse", "18,38"});
        QVERIFY(f.probe);
        QString told;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kAlarm);
            control(sheet, 1008)->setText("130");
            visit(sheet, kIp);
            control<IPv4AddressEdit>(sheet, 1043)->setAddress(0x0A000001);
            whenShown<QMessageBox>([&](QMessageBox* box) {
                told = box->text();
                box->accept();
            });
            sheet->accept();
        });
        f.configure();
        QVERIFY(f.probe->requests(19).empty());
        QVERIFY2(told.contains("These values you entered were not written to the probe:"),
                 qPrintable(told));
        QVERIFY2(told.contains("Volts high (not written: Volts low could not be read"),
                 qPrintable(told));
        QVERIFY2(told.contains("Gateway (not written: Subnet mask could not be read"),
                 qPrintable(told));
    }

    // The body keeps its CR LF when nobody touches it; a typed line break goes as
    // CR LF, and the limit counts what is sent.
    void theEmailBodyKeepsItsLineBreaks_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("held");
        const QString read = "Probe alarm\r\nCheck the panel";
        // A null text tells the test to leave the field alone. It is not the same as an empty
        // text, which would clear the body.
        QTest::newRow("untouched") << QString() << read;
        QTest::newRow("typed") << "Line one\nLine two"
                               << "Line one\r\nLine two";
    }
    void theEmailBodyKeepsItsLineBreaks() {
        QFETCH(QString, typed);
        QFETCH(QString, held);
        Following f;
        QVERIFY(f.probe);
        {
            // Puts a body with a line break into the probe before the sheet reads it. The inner
            // block ends this second link before the window opens the sheet.
            auto other = createNetworkDevice(ProbeModel::Net, kLoopback, f.probe->port());
            QCOMPARE(other->protocol.SetEmailBody("Probe alarm\r\nCheck the panel"), 0);
        }
        qsizetype shownLines = 0;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kEmail);
            auto* body = control<QPlainTextEdit>(sheet, 1067);
            shownLines = body->document()->blockCount();
            if (!typed.isNull()) body->setPlainText(typed);
            sheet->accept();
        });
        f.configure();
        // CR LF has to appear as one line break. Taken as two, it would show an empty line between
        // the texts and give three blocks.
        QCOMPARE(shownLines, qsizetype(2));
        QCOMPARE(QString::fromStdString(f.held().text(Setting::EmailBody)), held);
    }

    void typedLineBreaksCountTwiceAgainstTheLimit() {
        Following f;
        QVERIFY(f.probe);
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kEmail);
            auto* body = control<QPlainTextEdit>(sheet, 1067);
            // Starts from an empty body, so that the whole limit is free for the typed lines.
            body->setPlainText(QString());
            // A line takes 9 + 2 = 11 bytes when sent. Seven lines make 77, and three more letters
            // reach the limit of 80, so the rest of the typing is refused. Counting a break as one
            // character would let eight lines through, which are 88 bytes when sent.
            for (int line = 0; line < 10; ++line) {
                QTest::keyClicks(body, QString(9, 'b'));
                QTest::keyClick(body, Qt::Key_Return);
            }
            sheet->accept();
        });
        f.configure();
        const std::string sent = f.held().text(Setting::EmailBody);
        QVERIFY(sent.size() <= 80);
        // One byte may stay unused, because a line break needs two and cannot fill the last one.
        QVERIFY(sent.size() >= 79);
        // The first break follows the nine letters directly, and the next check makes sure that no
        // line feed goes without its carriage return.
        QCOMPARE(sent.find("\r\n"), size_t(9));
        QVERIFY(sent.find("b\nb") == std::string::npos);
    }

    void settingsWhoseReadFailedAreLeftAloneAndNamed() {
        Following f(ProbeModel::Net, {"--refuse", "18,88,57"});
        QVERIFY(f.probe);
        QString volts, smtpPort;
        // These start as true, so the checks for false below pass only if the handler has really
        // read the boxes.
        bool enableChecked = true, polarityEnabled = true, authChecked = true;
        QString told;
        whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
            visit(sheet, kAlarm);
            volts = control(sheet, 1008)->text();
            enableChecked = control<QCheckBox>(sheet, 1014)->isChecked();
            polarityEnabled = control<QCheckBox>(sheet, 1093)->isEnabled();
            visit(sheet, kEmail);
            smtpPort = control(sheet, 1073)->text();
            authChecked = control<QCheckBox>(sheet, 1080)->isChecked();
            whenShown<QMessageBox>([&](QMessageBox* box) {
                told = box->text();
                box->accept();
            });
            sheet->accept();
        });
        f.configure();
        QCOMPARE(volts, QString("-1"));
        QVERIFY(!enableChecked);
        QVERIFY(!polarityEnabled);
        QCOMPARE(smtpPort, QString());
        QVERIFY(!authChecked);
        // All three refused opcodes are still asked for, but after 57 fails the reads that would
        // follow it, 71, 73 and 59, are not made.
        const std::vector<int> reads = {13, 16, 8,  18, 20, 22, 76, 88, 38,
                                        40, 42, 45, 47, 78, 49, 51, 53, 57};
        // The full list without 19 and 89, whose reads were refused, and without 58, 72, 74 and
        // 60, which belong to the reads that failed or were skipped. The other settings are
        // written as usual, followed by 200 and 201.
        const std::vector<int> writes = {17, 21, 23, 75, 39, 41, 43,  46,
                                         48, 79, 50, 52, 54, 56, 200, 201};
        QCOMPARE(seriesText(commands(*f.probe)), seriesText(joined({reads, writes})));
        // The message must also name settings that were never asked for because an earlier read
        // failed, so the user learns of everything left unwritten.
        for (const char* named : {"Volts high", "Volts low", "Volts enable",
                                  "Input Normally Closed (default is Normally Open)", "SMTP Port",
                                  "Password", "Include location"})
            QVERIFY2(told.contains(named), qPrintable(told));
    }
};

QTEST_MAIN(ConfigureTest)
#include "test_gui_configure.moc"
