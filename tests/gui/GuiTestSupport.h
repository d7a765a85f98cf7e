#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "demo/SimulatorProcess.h"
#include "devices/DeviceManager.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CMainFrame.h"
#include "support/TestSupport.h"

class QWidget;

namespace kerrova::test {

// The simulator program as the probe. Stopping the process (SIGSTOP) makes a
// silent probe, as if its cable were pulled; continuing it brings the probe back.
class SimProbe {
  public:
    // Null when the simulator did not start (the reason goes to the test log).
    static std::unique_ptr<SimProbe> start(const QStringList& options = {});
    uint16_t port() const { return process_.port(); }
    void pause();
    void resume();

  private:
    SimulatorProcess process_;
};

// Counts the document's whole-log reads, which are the ones that ask for the busy cursor.
class CountingBusy : public BusyIndicator {
  public:
    void showBusy() override { ++shown; }
    void hideBusy() override { ++hidden; }
    int shown = 0;
    int hidden = 0;
};

// A document on a fresh folder and the process-wide registry (whose unit the
// temperature texts follow), with the main window around it. The registry is left
// empty behind.
struct Window {
    Window();
    ~Window();
    ProbeDevice* addProbe(uint16_t port);
    ProbeDevice* addProbe(const SimProbe& probe) { return addProbe(probe.port()); }
    void select(ProbeDevice* device);
    // Paints the view now, as the window system would after an invalidation.
    void paintView();
    QString statusText() const;
    QColor statusColour() const;

    TempDir dir;
    DeviceManager& manager = DeviceManager::instance();
    std::unique_ptr<CKerrovaDoc> doc;
    std::unique_ptr<CMainFrame> frame;
    CountingBusy busy;
};

// Runs `handle` on the modal dialog once one is open (from inside its event loop).
void onModal(std::function<void(QWidget*)> handle);
// Drops the handlers whose dialog never came.
void cancelModalHandlers();

// Keeps the settings of the tests away from the user's.
void isolateSettings();

// How long a test waits for what it needs before it fails: only a broken run waits
// it out, and a busy machine may take its time.
constexpr int kEventWaitMs = 60000;

constexpr QColor kGreen{0, 255, 0};
constexpr QColor kRed{255, 0, 0};
constexpr QColor kWhite{255, 255, 255};

}  // namespace kerrova::test
