#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kerrova {

// kerrova-probe-sim as a child process on a free loopback port. It ends with the
// object, and with this process if that dies first.
class SimulatorProcess {
  public:
    static constexpr const char* kProgramName = "kerrova-probe-sim";
    static constexpr int kStartTimeoutMs = 5000;

    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The simulator beside the running program, or in the build tree above it; empty
    // when there is none.
    static QString locate();

    // Starts it with "--port 0" and the given options, and waits for the port it names.
    bool start(const QStringList& options);
    void stop();
    bool running() const { return process_.state() == QProcess::Running; }
    uint16_t port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    // Why start failed, for the user.
    const QString& error() const { return error_; }

  private:
    QProcess process_;
    uint16_t port_ = 0;
    QString error_;
};

}  // namespace kerrova
