#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "document/AlarmWatch.h"

class QMenu;
class QSystemTrayIcon;

namespace kerrova {

// The program's icon in the desktop's tray, when the desktop has one: a small mark
// tells the state of the probes (none: all answer and no alarm is active; red: a
// probe does not answer; amber: an alarm is active; grey: the watch is still reading
// a probe's log, so whether an alarm is active is not known yet), the tooltip names
// the probes that need a look, a click brings the window up, and its menu has Show,
// Summary and Exit. An alarm known to be active stays shown while the watch finds
// its place in that probe's log again.
class TrayIcon : public QObject {
    Q_OBJECT
  public:
    enum class Mark { None, Red, Amber, Grey };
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
    // Whether each probe had an alarm active when the watch last knew its place.
    std::map<const ProbeDevice*, bool> knownActive_;
};

}  // namespace kerrova
