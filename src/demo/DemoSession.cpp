#include "demo/DemoSession.h"

#include <QDir>
#include <QFile>

#include "demo/DemoLeftovers.h"
#include "devices/DeviceListFile.h"

namespace kerrova {

namespace {
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
}  // namespace

QStringList DemoSession::defaultSimulatorOptions() {
    // Readings that drift in one-minute waves give the chart a curve and an alarm.
    return {QStringLiteral("--records"),     QStringLiteral("300"),
            QStringLiteral("--event-every"), QStringLiteral("5"),
            QStringLiteral("--wander"),      QStringLiteral("60")};
}

namespace {
// Runs before the session's own folder is made: a demo killed earlier had no
// chance to remove its folder.
QString tempPathAfterCleanUp() {
    const QString temp = QDir::tempPath();
    demo::removeLeftoverFolders(QFile::encodeName(temp).toStdString());
    return temp;
}
}  // namespace

DemoSession::DemoSession(QStringList simulatorOptions)
    : options_(std::move(simulatorOptions)),
      folder_(tempPathAfterCleanUp() + QLatin1Char('/') + QLatin1String(demo::kFolderPrefix) +
              QStringLiteral("XXXXXX")) {}

bool DemoSession::start() {
    if (!folder_.isValid()) {
        error_ = folder_.errorString();
        return false;
    }
    if (!demo::markFolderAsOurs(QFile::encodeName(folder()).toStdString())) {
        error_ = QStringLiteral("cannot write ") + folder() + QLatin1Char('/') +
                 QLatin1String(demo::kOwnerFile);
        return false;
    }
    if (!simulator_.start(options_)) {
        error_ = simulator_.error();
        return false;
    }
    // The list is written the way the program itself writes it.
    DeviceManager list;
    list.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, simulator_.port()));
    const std::string path = (folder() + QLatin1Char('/') + kDeviceListFile).toStdString();
    if (!saveDeviceList(list, path)) {
        error_ = QStringLiteral("cannot write ") + QString::fromStdString(path);
        return false;
    }
    return true;
}

}  // namespace kerrova
