/*
 * Reads the recorded extremes through the probe's series, shows them in a modal dialog and, on Ok
 * with the box checked, runs a second series that resets them. The dialog keeps a reference to the
 * series for that write, so the series must outlive it.
 */
#include "monitor/DialogMaxMin.h"

#include <QDialogButtonBox>
#include <QFormLayout>

#include "monitor/CMainFrame.h"
#include "monitor/DialogFields.h"
#include "monitor/ProbeSeries.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

DialogMaxMin::DialogMaxMin(ProbeSeries& series, const MaxMinValues& v, QWidget* parent)
    : QDialog(parent),
      series_(series),
      reset_(fields::check(this, ctl::maxmin::Reset, optext::ResetMaxMinCheck)) {
    setWindowTitle(QString::fromLatin1(optext::MaxMinCaption));
    setObjectName(QString::number(ctl::maxmin::Dialog));
    auto* form = new QFormLayout(this);
    for (size_t i = 0; i < MaxMinValues::kCount; ++i) {
        // Entry i gets control number First + i and label i, so the texts, the labels and the
        // control numbers must keep one common order.
        QLineEdit* field =
            fields::readOnly(this, ctl::maxmin::First + static_cast<int>(i), v.texts[i]);
        field->setMinimumWidth(220);
        form->addRow(kMaxMinLabels[i], field);
    }
    form->addRow(reset_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DialogMaxMin::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void DialogMaxMin::accept() {
    // The reset comes before QDialog::accept, so the dialog closes only once the series has
    // returned. With the box clear nothing is sent.
    if (reset_->isChecked())
        series_.run(text::WritingProbe, [this](const OperationContext& context) {
            resetMaxMin(series_.device(), context);
        });
    QDialog::accept();
}

void DialogMaxMin::run(ProbeSeries& series) {
    MaxMinValues values;
    const bool read = series.run(text::ReadingProbe, [&](const OperationContext& context) {
        values = readMaxMin(series.device(), context);
    });
    if (!read) return;
    DialogMaxMin dialog(series, values, &series.frame());
    dialog.exec();
}

}  // namespace kerrova
