/*
 * Asks before a recover and leaves the answer in a flag that the caller reads once exec has
 * returned. Cancel is made the easy answer, by default button and by focus.
 */
#include "monitor/DialogRecovPrompt.h"

#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include "firmware/UpdateTexts.h"
#include "resources/FirmwareStrings.h"
#include "resources/RecoverIds.h"

namespace kerrova {

DialogRecovPrompt::DialogRecovPrompt(QWidget* parent)
    : QDialog(parent),
      ok_(new QPushButton(text::OkButton, this)),
      cancel_(new QPushButton(text::CancelButton, this)) {
    setWindowTitle(text::WarningCaption);
    setObjectName(QString::number(ctl::PromptDialog));
    auto* warning = new QLabel(update_text::RecoverWarning, this);
    warning->setObjectName(QString::number(ctl::PromptText));
    warning->setWordWrap(true);
    warning->setMinimumWidth(280);
    ok_->setObjectName(QString::number(ctl::PromptOk));
    cancel_->setObjectName(QString::number(ctl::PromptCancel));
    // Enter answers Cancel: a recover is never started by accident.
    ok_->setAutoDefault(false);
    cancel_->setDefault(true);
    // With the focus here, Space answers Cancel as well.
    cancel_->setFocus();
    connect(ok_, &QPushButton::clicked, this, &DialogRecovPrompt::accept);
    connect(cancel_, &QPushButton::clicked, this, &DialogRecovPrompt::reject);
    auto* layout = new QGridLayout(this);
    layout->addWidget(warning, 0, 0, 1, 3);
    layout->setColumnStretch(0, 1);
    layout->addWidget(ok_, 1, 1);
    layout->addWidget(cancel_, 1, 2);
}

void DialogRecovPrompt::accept() {
    // Only this path sets the flag, so Cancel and Escape leave it false.
    confirmed = true;
    // The direct parent can be another dialog, as with DialogRecover, so the search goes up the
    // whole parent chain. update() only schedules the repaint.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* main = qobject_cast<QMainWindow*>(w)) main->update();
    QDialog::accept();
}

}  // namespace kerrova
