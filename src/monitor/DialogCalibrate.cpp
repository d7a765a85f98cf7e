/*
 * Reads the probe's present values, offers them for correction and runs the calibration with what
 * the user typed. The static run() does the first read and opens the dialog only if that read
 * succeeded; accept() checks the targets, calibrates and reports what was left out. Both probe
 * accesses go through the same series, which supplies the operation context. Controls are found by
 * their number, kept as the object name, so no member pointers to them are needed.
 */
#include "monitor/DialogCalibrate.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "monitor/CMainFrame.h"
#include "monitor/DialogFields.h"
#include "monitor/ProbeSeries.h"
#include "operations/FactoryFolder.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

namespace id = ctl::calibrate;

constexpr const char* kSetSerial = "Set serial number to ";
constexpr const char* kSetTime = "Set time to current system time";
constexpr const char* kSetAdder = "Set voltage adder to ";
constexpr const char* kClearLog = "Clear log";
constexpr const char* kCorrectTo = "Correct to";

QLabel* wrapped(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

DialogCalibrate::DialogCalibrate(ProbeSeries& series, const CalibrationStart& start,
                                 QWidget* parent)
    : QDialog(parent), series_(series) {
    setWindowTitle(QString::fromLatin1(optext::CalibrateCaption));
    setObjectName(QString::number(id::Dialog));
    const CalibrationInputs in = calibrationDefaults(start);
    auto edit = [this](int number, const std::string& text) {
        QLineEdit* e = fields::edit(this, number, text);
        // A longer starting text is cut as well: of twelve characters the first ten stay.
        e->setMaxLength(kFieldLimit);
        return e;
    };
    auto present = [&](int number, const std::string& text) {
        QLineEdit* e = edit(number, text);
        e->setReadOnly(true);
        return e;
    };

    auto* grid = new QGridLayout(this);
    grid->addWidget(wrapped(optext::CalibrateWarning, this), 0, 0, 1, 4);
    grid->addWidget(wrapped(optext::CalibrateCancelHint, this), 1, 0, 1, 4);
    grid->addWidget(fields::check(this, id::ClearLog, kClearLog, in.clearLog), 2, 0, 1, 2);
    grid->addWidget(fields::check(this, id::SetSerial, kSetSerial, in.setSerialNumber), 3, 0);
    grid->addWidget(edit(id::Serial, in.serialNumber), 3, 1);
    grid->addWidget(fields::check(this, id::SetTime, kSetTime, in.setTime), 4, 0, 1, 4);
    grid->addWidget(fields::check(this, id::SetAdder, kSetAdder, in.setVoltageAdder), 5, 0);
    grid->addWidget(edit(id::Adder, in.voltageAdder), 5, 1);
    // The text member is a reference into the inputs above, which live until the constructor ends.
    // Each row uses it twice, so a target starts out equal to its present value.
    const struct {
        const char* label;
        int present, target;
        const std::string& text;
    } rows[] = {
        {optext::PresentVoltageLabel, id::PresentVolts, id::TargetVolts, in.presentVoltage},
        {optext::PresentTemperatureLabel, id::PresentTemperature, id::TargetTemperature,
         in.presentTemperature},
        {optext::PresentExternalLabel, id::PresentExternal, id::TargetExternal, in.presentExternal},
    };
    // Rows 0 to 5 are taken above; the three corrections fill 6 to 8, which leaves row 9 for the
    // buttons.
    int row = 6;
    for (const auto& r : rows) {
        grid->addWidget(wrapped(r.label, this), row, 0);
        grid->addWidget(present(r.present, r.text), row, 1);
        grid->addWidget(new QLabel(QString::fromLatin1(kCorrectTo), this), row, 2);
        grid->addWidget(edit(r.target, r.text), row, 3);
        ++row;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DialogCalibrate::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, row, 0, 1, 4);
    grid->setColumnStretch(0, 1);

    // Only a factory bench may set the serial number and the adder, or keep the log;
    // a disabled box keeps its starting state and takes part all the same.
    if (!factoryModeActive())
        for (int number : {id::SetAdder, id::Adder, id::Serial, id::SetSerial, id::ClearLog})
            findChild<QWidget*>(QString::number(number))->setEnabled(false);
}

// The lookup goes by object name and type, so a number that belongs to a line edit gives null
// here. The same holds the other way round for field().
QCheckBox* DialogCalibrate::box(int number) const {
    return findChild<QCheckBox*>(QString::number(number));
}

QLineEdit* DialogCalibrate::field(int number) const {
    return findChild<QLineEdit*>(QString::number(number));
}

// Disabled controls are read like enabled ones, so outside factory mode their starting values go
// into the calibration. The text fields are passed on as typed, without any conversion to numbers
// here.
CalibrationInputs DialogCalibrate::inputs() const {
    auto text = [this](int number) { return fields::toLatin1(field(number)->text()); };
    CalibrationInputs in;
    in.clearLog = box(id::ClearLog)->isChecked();
    in.setSerialNumber = box(id::SetSerial)->isChecked();
    in.serialNumber = text(id::Serial);
    in.setTime = box(id::SetTime)->isChecked();
    in.setVoltageAdder = box(id::SetAdder)->isChecked();
    in.voltageAdder = text(id::Adder);
    in.presentVoltage = text(id::PresentVolts);
    in.targetVoltage = text(id::TargetVolts);
    in.presentTemperature = text(id::PresentTemperature);
    in.targetTemperature = text(id::TargetTemperature);
    in.presentExternal = text(id::PresentExternal);
    in.targetExternal = text(id::TargetExternal);
    return in;
}

void DialogCalibrate::accept() {
    // The inputs are copied out of the controls once, so the check and the calibration work on the
    // same values.
    const CalibrationInputs in = inputs();
    // A target that is no number would calibrate to 0: the user is asked again.
    if (const std::string error = calibrationTargetError(in); !error.empty()) {
        QMessageBox::warning(this, text::AppTitle, QString::fromLatin1(error));
        return;
    }
    // The work captures the inputs and report_ by reference, and report_ is read right after this
    // call. The series must therefore have finished the work by the time run() returns.
    series_.run(text::CalibratingProbe, [&](const OperationContext& context) {
        report_ = calibrate(series_.device(), in, context);
    });
    // An empty present voltage means the report brought no new readings; the fields then keep the
    // old ones instead of going blank.
    if (!report_.presentVoltage.empty()) {
        field(id::PresentVolts)->setText(fields::latin1(report_.presentVoltage));
        field(id::PresentTemperature)->setText(fields::latin1(report_.presentTemperature));
    }
    // This hides the dialog, so the warning below takes the frame as its parent. It comes after
    // the calibration because the dialog should remain visible while the probe is being written.
    QDialog::accept();
    if (!report_.leftOut.empty()) {
        QString message = text::CalibrationLeftOutIntro;
        // One line for each skipped step, below the intro.
        for (CalibrationSkip skip : report_.leftOut)
            message += QStringLiteral("\n") + QString::fromLatin1(calibrationSkipText(skip));
        QMessageBox::warning(&series_.frame(), text::AppTitle, message);
    }
    series_.frame().update();
}

void DialogCalibrate::run(ProbeSeries& series) {
    CalibrationStart start;
    const bool read = series.run(text::ReadingProbe, [&](const OperationContext& context) {
        start = readCalibrationStart(series.device(), context);
    });
    // Two separate outcomes end here: the series reports failure, or the read itself notes that it
    // was cancelled. Without this test the dialog would offer default-constructed values as if
    // they were the probe's.
    if (!read || start.cancelled) return;
    DialogCalibrate dialog(series, start, &series.frame());
    dialog.exec();
}

}  // namespace kerrova
