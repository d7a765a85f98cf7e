/*
 * Lets the user pick one of two ways to clear the log, then carries it out and returns a request
 * value for the frame. The buttons only record the choice and close the dialog; run() starts the
 * clearing once exec() has returned. The result stays 0 unless the clearing went out.
 */
#include "monitor/DialogClear.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "devices/ProbeDevice.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogClearContinue.h"
#include "monitor/DialogClearRestart.h"
#include "monitor/ProbeSeries.h"
#include "operations/OperationTexts.h"
#include "operations/PendingViewRequest.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

DialogClear::DialogClear(ProbeSeries& series, QWidget* parent)
    : QDialog(parent),
      series_(series),
      hold_(new QPushButton(QString::fromLatin1(optext::ClearHoldButton), this)),
      now_(new QPushButton(QString::fromLatin1(optext::ClearNowButton), this)),
      cancel_(new QPushButton(text::CancelButton, this)) {
    setWindowTitle(QString::fromLatin1(optext::ClearCaption));
    setObjectName(QString::number(ctl::clear::Dialog));
    hold_->setObjectName(QString::number(ctl::clear::HoldButton));
    now_->setObjectName(QString::number(ctl::clear::NowButton));
    cancel_->setObjectName(QString::number(ctl::clear::Cancel));
    // Enter presses the first button.
    hold_->setDefault(true);
    hold_->setFocus();
    // An auto-default button becomes the default when it gets the focus. Switching that off keeps
    // Enter on the hold button even after the user has tabbed to another one.
    now_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    connect(hold_, &QPushButton::clicked, this, [this] { choose(ClearMode::HoldUntilPowerOn); });
    connect(now_, &QPushButton::clicked, this, [this] { choose(ClearMode::RestartNow); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hold_);
    layout->addWidget(now_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
}

void DialogClear::choose(ClearMode mode) {
    chosen_ = true;
    mode_ = mode;
    accept();
}

int32_t DialogClear::run() {
    exec();
    // Closing the dialog by Cancel or Escape leaves chosen_ false, so mode_ with its starting
    // value is never acted on.
    if (chosen_) clear(mode_);
    return result_;
}

void DialogClear::clear(ClearMode mode) {
    CMainFrame& frame = series_.frame();
    // Override cursors are stacked, so each way out of this method must restore exactly once. On
    // the normal path the wait cursor stays until the notice is closed.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool hold = mode == ClearMode::HoldUntilPowerOn;
    const char* status = hold ? optext::ReadyToPowerDown : optext::Reinitializing;
    frame.setStatus(QString::fromLatin1(status), 0, 255, 0);
    // The status, the notice and the result are the same whatever the probe answered.
    ClearLogResult cleared;
    series_.run(text::WritingProbe, [&](const OperationContext& context) {
        cleared = clearLog(series_.device(), mode, context);
    });
    // Cancelled before the clearing went out: nothing changed on the probe.
    if (cleared.cancelled && !cleared.forced) {
        QApplication::restoreOverrideCursor();
        frame.update();
        return;
    }
    result_ = hold ? request::LogClearedPowerDown : request::LogClearedRestart;
    frame.update();
    if (hold) {
        DialogClearRestart notice(&frame);
        notice.exec();
    } else {
        frame.setStatus(QString::fromLatin1(status), 0, 255, 0);
        DialogClearContinue notice(&frame);
        notice.exec();
    }
    QApplication::restoreOverrideCursor();
    // Set only when logging goes on at once, and only after the notice has been closed.
    if (!hold) series_.device().rereadLog = true;
}

}  // namespace kerrova
