// The main frame's Probe menu: each command runs its dialog on the selected device.
#include <sys/prctl.h>

#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogCalibrate.h"
#include "monitor/DialogClear.h"
#include "monitor/DialogConnect.h"
#include "monitor/DialogCurrent.h"
#include "monitor/DialogMaxMin.h"
#include "monitor/ProbeSeries.h"
#include "monitor/PropertySheetConfigure.h"

namespace kerrova {

namespace {

// While the settings sheet holds the probe's e-mail password, the process stays out
// of core dumps and away from other processes of the same user (ptrace,
// /proc/PID/mem); as it was before once the sheet is gone.
class PasswordHeld {
  public:
    PasswordHeld() : was_(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    ~PasswordHeld() {
        if (was_ > 0) ::prctl(PR_SET_DUMPABLE, was_, 0, 0, 0);
    }
    PasswordHeld(const PasswordHeld&) = delete;
    PasswordHeld& operator=(const PasswordHeld&) = delete;

  private:
    int was_;
};

}  // namespace

void CMainFrame::onConfigure() {
    ProbeDevice* device = doc_.manager().current;
    if (device == nullptr) return;
    PasswordHeld held;
    ProbeSeries series(*this, *device);
    PendingViewRequest = PropertySheetConfigure::run(series);
}

void CMainFrame::onClearLog() {
    ProbeDevice* device = doc_.manager().current;
    if (device == nullptr) return;
    ProbeSeries series(*this, *device);
    DialogClear dialog(series, this);
    PendingViewRequest = dialog.run();
}

void CMainFrame::onMaxMin() {
    ProbeDevice* device = doc_.manager().current;
    if (device == nullptr) return;
    ProbeSeries series(*this, *device);
    DialogMaxMin::run(series);
}

void CMainFrame::onCurrentVal() {
    ProbeDevice* device = doc_.manager().current;
    if (device == nullptr) return;
    ProbeSeries series(*this, *device);
    DialogCurrent::run(series);
}

void CMainFrame::onCalibrate() {
    if (ProbeDevice* device = doc_.manager().current) runCalibration(*device);
}

void CMainFrame::runCalibration(ProbeDevice& device) {
    ProbeSeries series(*this, device);
    DialogCalibrate::run(series);
}

// The switch replaces the device's link, which a running poll uses: no poll runs
// while the dialog is open.
void CMainFrame::onConnect() {
    if (doc_.manager().current == nullptr) return;
    view_->scheduler().pausePolling();
    DialogConnect dialog(doc_.manager(), this);
    dialog.exec();
    view_->scheduler().resumePolling();
}

}  // namespace kerrova
