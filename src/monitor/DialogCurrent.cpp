/*
 * Reads the probe's present values through its series first and builds the modal dialog only after
 * a read that was not cancelled. The fields are filled once, from a finished set of values, and
 * are read-only, so nothing on screen changes while the dialog is open.
 */
#include "monitor/DialogCurrent.h"

#include <QDialogButtonBox>
#include <QFormLayout>

#include "monitor/CMainFrame.h"
#include "monitor/DialogFields.h"
#include "monitor/ProbeSeries.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

DialogCurrent::DialogCurrent(const CurrentValues& v, QWidget* parent) : QDialog(parent) {
    namespace id = ctl::current;
    setWindowTitle(text::PlainCaption);
    setObjectName(QString::number(id::Dialog));
    auto* form = new QFormLayout(this);
    form->addRow(optext::VoltsLabel, fields::readOnly(this, id::Volts, v.volts));
    form->addRow(optext::FrequencyLabel, fields::readOnly(this, id::Frequency, v.frequency));
    form->addRow(optext::TemperatureLabel, fields::readOnly(this, id::Temperature, v.temperature));
    form->addRow(optext::ExternalTemperatureLabel,
                 fields::readOnly(this, id::External, v.external));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // Ok is the only button, so accepted is the only signal to connect; Escape still closes
    // through QDialog itself.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    form->addRow(buttons);
}

void DialogCurrent::run(ProbeSeries& series) {
    CurrentValues values;
    // The read fills values by reference, so they must be declared outside it and used only after
    // run has returned.
    const bool read = series.run(text::ReadingProbe, [&](const OperationContext& context) {
        values = readCurrentValues(series.device(), context);
    });
    if (!read) return;
    DialogCurrent dialog(values, &series.frame());
    dialog.exec();
}

}  // namespace kerrova
