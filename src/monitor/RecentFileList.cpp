/*
 * Stores one path per numbered settings key, and add rewrites the whole set of keys from the list
 * that files reads back.
 */
#include "monitor/RecentFileList.h"

#include <QSettings>

#include "resources/CommandIds.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

QString recentKey(int index) {
    return QStringLiteral("File%1").arg(index + 1);
}

}  // namespace

QStringList RecentFileList::files() {
    QSettings settings;
    settings.beginGroup(text::RecentFileSection);
    QStringList files;
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        QString file = settings.value(recentKey(i)).toString();
        // Skipping absent or empty keys closes gaps, so positions here may differ from the key
        // numbers.
        if (!file.isEmpty()) files.append(file);
    }
    return files;
}

void RecentFileList::add(const QString& path) {
    QStringList list = files();
    list.removeAll(path);
    list.prepend(path);
    QSettings settings;
    settings.beginGroup(text::RecentFileSection);
    // Runs over the full range of keys, so an entry past the limit is not written and leftovers
    // beyond a shorter list are removed.
    for (int i = 0; i < cmd::kRecentFileCount; ++i) {
        if (i < list.size())
            settings.setValue(recentKey(i), list[i]);
        else
            settings.remove(recentKey(i));
    }
    settings.endGroup();
}

}  // namespace kerrova
