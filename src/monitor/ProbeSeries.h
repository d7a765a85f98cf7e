#pragma once

#include <QString>
#include <functional>

#include "operations/OperationContext.h"

namespace kerrova {

class CMainFrame;
class ProbeDevice;

// Runs a Probe operation's procedure on the poll worker, behind the view's modal
// progress window: the window keeps painting while the probe is slow, no poll comes
// in between, and the progress window's Cancel stops the procedure.
class ProbeSeries {
  public:
    ProbeSeries(CMainFrame& frame, ProbeDevice& device) : frame_(frame), device_(device) {}

    // The procedure gets a context whose cancel is the progress window's Cancel, which
    // counts until the procedure's first write; false when the user cancelled.
    bool run(const QString& label, const std::function<void(const OperationContext&)>& procedure);

    // The waits of the timed steps of every series from now on; empty (the default):
    // the worker sleeps. Tests give one that returns at once; set it before a series runs.
    static void setSleeper(std::function<void(int ms)> sleep);

    ProbeDevice& device() const { return device_; }
    CMainFrame& frame() const { return frame_; }

  private:
    CMainFrame& frame_;
    ProbeDevice& device_;
};

}  // namespace kerrova
