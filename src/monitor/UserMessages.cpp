/*
 * Hands a help page to an outside program and falls back to a message box naming its path; also
 * words a failed save and derives the help folder from the program's own location. The functions
 * share no state, and the boxes are modal, so a caller waits until the user closes them.
 */
#include "monitor/UserMessages.h"

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "base/AtomicFile.h"
#include "demo/ChildEnvironment.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

// The desktop's opener of files, else Debian's choice of browser: started on its own
// (nothing of it stays the window's child) with the user's environment, not the one
// the window made for itself.
bool showInBrowser(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    for (const char* name : {"xdg-open", "sensible-browser"}) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (program.isEmpty()) continue;
        QProcess browser;
        browser.setProgram(program);
        browser.setArguments({path});
        browser.setProcessEnvironment(childEnvironment());
        browser.setStandardInputFile(QProcess::nullDevice());
        // True means only that the opener was launched, not that it showed the page; a failed
        // launch moves on to the next name.
        if (browser.startDetached()) return true;
    }
    return false;
}

}  // namespace

void openHelpPage(QWidget* parent, const QString& path) {
    if (showInBrowser(path)) return;
    const QString shown = QDir::toNativeSeparators(path);
    // showInBrowser gives false for both causes, so the file is tested again to choose the
    // message.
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
    // Both values go in with one arg call, so a file named "log%2.txt" keeps its name; chained
    // calls would put the reason inside it.
    QMessageBox::warning(parent, text::AppTitle,
                         QStringLiteral("Cannot save %1:\n%2.")
                             .arg(QDir::toNativeSeparators(path),
                                  QString::fromLocal8Bit(writeFailureText(
                                      QFile::encodeName(path).toStdString(), error))));
}

QString helpFolder() {
    // Cleaned as text, without touching the disk: /opt/x/bin gives /opt/x/share/kerrova, whether
    // or not that exists.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/kerrova"));
}

}  // namespace kerrova
