/*
 * Puts up message boxes about help pages and failed saves and works out the folder the help pages
 * lie in, with paths shown in the platform's own form.
 */
#include "monitor/UserMessages.h"

#include <cstring>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "base/AtomicFile.h"
#include "resources/Strings.h"

namespace kerrova {

void openHelpPage(QWidget* parent, const QString& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return;
    const QString shown = QDir::toNativeSeparators(path);
    // Looked at only after openUrl has failed, to choose the message; a folder at that path counts
    // as missing too.
    if (!QFileInfo(path).isFile())
        QMessageBox::warning(parent, text::AppTitle,
                             QStringLiteral("The help page %1 is missing.").arg(shown));
    else
        QMessageBox::information(
            parent, text::AppTitle,
            QStringLiteral("No web browser could be started to show the help page.\n"
                           "Open %1 in a browser.")
                .arg(shown));
}

void reportSaveFailure(QWidget* parent, const QString& path, int error) {
    // Both values go in with one arg() call, so a percent sign inside the path is not taken for a
    // place marker.
    QMessageBox::warning(parent, text::AppTitle,
                         QStringLiteral("Cannot save %1:\n%2.")
                             .arg(QDir::toNativeSeparators(path),
                                  QString::fromLocal8Bit(writeFailureText(
                                      QFile::encodeName(path).toStdString(), error))));
}

QString helpFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/kerrova"));
}

}  // namespace kerrova
