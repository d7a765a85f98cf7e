#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "document/AlarmWatch.h"

class QMenu;
class QSystemTrayIcon;

namespace kerrova {

// The program's icon in the desktop's tray, when the desktop has one: a small mark
// tells the state of the probes (none: all answer and no alarm is active; red: a
// probe does not answer; amber: an alarm is active), the tooltip names the probes
// that need a look, a click brings the window up, and its menu has Show, Summary
// and Exit.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    enum class Mark { None, Red, Amber };
    struct Commands {
        std::function<void()> show;
        std::function<void()> summary;
        std::function<void()> exit;
    };

    TrayIcon(Commands commands, QObject* parent = nullptr);
    ~TrayIcon() override;

    void update(const std::vector<ProbeLook>& looks);
    Mark mark() const { return mark_; }
    QString toolTip() const { return toolTip_; }
    // Null when the desktop has no tray.
    QSystemTrayIcon* icon() const { return icon_; }
    static QIcon markedIcon(Mark mark);

  private:
    Commands commands_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    Mark mark_ = Mark::None;
    QString toolTip_;
};

}  // namespace kerrova
