#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "demo/SimulatorProcess.h"

namespace kerrova {

// kerrova --demo: a simulated probe with a varied log, and a fresh folder whose
// device list names it. Both go away with the object.
class DemoSession {
  public:
    // A log of some length and a new event every few seconds.
    static QStringList defaultSimulatorOptions();

    explicit DemoSession(QStringList simulatorOptions = defaultSimulatorOptions());

    // Starts the simulator and writes the device list; false (with error()) on failure.
    bool start();
    // The folder that stands in for the current directory: Connect.txt and the unit marker.
    QString folder() const { return folder_.path(); }
    SimulatorProcess& simulator() { return simulator_; }
    const QString& error() const { return error_; }

  private:
    QStringList options_;
    QTemporaryDir folder_;
    SimulatorProcess simulator_;
    QString error_;
};

}  // namespace kerrova
