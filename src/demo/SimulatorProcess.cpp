/*
 * Finds the simulator executable, runs it as a child and learns its UDP port from the first line
 * it prints. Control runs from the search through launch to a bounded wait for that line, and
 * port_ is set only once the line has parsed. Stopping asks politely before killing, and the
 * destructor takes the same path.
 */
#include "demo/SimulatorProcess.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include "demo/ChildEnvironment.h"

namespace kerrova {

namespace {

constexpr int kStopTimeoutMs = 3000;
// How far up from the program's folder the build tree's tools/ folder is looked for.
constexpr int kBuildTreeLevels = 3;

bool isProgram(const QString& path) {
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

SimulatorProcess::~SimulatorProcess() {
    stop();
}

QString SimulatorProcess::locate() {
    QDir dir(QCoreApplication::applicationDirPath());
    const QString name = QString::fromLatin1(kProgramName);
    if (isProgram(dir.filePath(name))) return dir.filePath(name);
    // Climbs before it tests, so from /b/src/app the candidates lie under /b/src, /b and /, not
    // under /b/src/app itself.
    for (int level = 0; level < kBuildTreeLevels && dir.cdUp(); ++level) {
        const QString candidate = dir.filePath(QStringLiteral("tools/probe-sim/") + name);
        if (isProgram(candidate)) return candidate;
    }
    return QString();
}

bool SimulatorProcess::start(const QStringList& options) {
    const QString program = locate();
    if (program.isEmpty()) {
        error_ = QStringLiteral("%1 was not found beside the program or in the build tree")
                     .arg(QString::fromLatin1(kProgramName));
        return false;
    }
    process_.setProgram(program);
    process_.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setProcessEnvironment(childEnvironment());
    // The simulated probe must not outlive the program that started it.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        error_ = process_.errorString();
        return false;
    }
    // A fresh allowance after the launch wait, so start can block for up to about 10 s in all.
    QDeadlineTimer deadline(kStartTimeoutMs);
    // One read may bring only part of a line, hence the loop; a child that exits early ends it
    // before the deadline.
    while (!process_.canReadLine() && !deadline.hasExpired() && running())
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    // First line: "udp 127.0.0.1 PORT".
    const QStringList words = QString::fromLatin1(process_.readLine()).simplified().split(' ');
    bool ok = false;
    const uint port = words.size() == 3 ? words[2].toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        error_ = QStringLiteral("%1 did not name its port").arg(QString::fromLatin1(kProgramName));
        stop();
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    return true;
}

// Blocks for up to 3 s after SIGTERM and 3 s more after the kill; port_ keeps its last value.
void SimulatorProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(kStopTimeoutMs);
    }
}

}  // namespace kerrova
