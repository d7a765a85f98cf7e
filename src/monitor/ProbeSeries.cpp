#include "monitor/ProbeSeries.h"

#include <QApplication>
#include <QPointer>

#include "devices/ProbeDevice.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

std::function<void(int)>& sleeper() {
    static std::function<void(int)> sleep;
    return sleep;
}

// The busy cursor of the timed loops, switched on the window's thread.
void showBusy(bool on) {
    QMetaObject::invokeMethod(
        qApp,
        [on] {
            if (on)
                QApplication::setOverrideCursor(Qt::WaitCursor);
            else
                QApplication::restoreOverrideCursor();
        },
        Qt::QueuedConnection);
}

}  // namespace

void ProbeSeries::setSleeper(std::function<void(int ms)> sleep) {
    sleeper() = std::move(sleep);
}

bool ProbeSeries::run(const QString& label,
                      const std::function<void(const OperationContext&)>& procedure) {
    OperationContext context;
    context.busy = showBusy;
    context.sleep = sleeper();
    // The dialog that started the series takes no input until it has ended (a second
    // OK would start it again).
    QPointer<QWidget> dialog = QApplication::activeModalWidget();
    if (dialog != nullptr) dialog->setEnabled(false);
    const bool done = frame_.view()->scheduler().runSeries(
        device_, QString::fromLatin1(text::AppTitle), label, std::move(context), procedure);
    if (dialog != nullptr) dialog->setEnabled(true);
    return done;
}

}  // namespace kerrova
