#pragma once

#include <QString>
#include <QStringList>

namespace kerrova {

// The File menu's recent-file list, kept in the framework's settings, newest first
// and at most cmd::kRecentFileCount long.
class RecentFileList {
  public:
    static QStringList files();
    // Puts path first, dropping an older entry of the same path and the oldest
    // entry past the limit.
    static void add(const QString& path);
};

}  // namespace kerrova
