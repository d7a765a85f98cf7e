#pragma once

#include <QString>

class QWidget;

namespace kerrova {

// Opens a help page in the user's web browser; when the page is missing or no
// browser takes it, a message box says so (the user would otherwise see nothing).
void openHelpPage(QWidget* parent, const QString& path);

// Tells that File > Save could not write the file, and why (`error` is an errno).
void reportSaveFailure(QWidget* parent, const QString& path, int error);

// The folder the help pages are installed in: share/kerrova beside the program's
// bin folder, in the build tree as after installing.
QString helpFolder();

}  // namespace kerrova
