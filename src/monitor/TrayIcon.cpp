/*
 * Shows the probes' state as a dot on the tray icon and a tooltip, and passes menu choices and
 * clicks to the commands it was given. Each update reduces the looks to their worst mark and to
 * one tooltip line per probe with news, and remembers alarm states for the next update. Where
 * there is no system tray the icon and menu are not created, but update still works out the mark
 * and the text.
 */
#include "monitor/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "monitor/AppIcon.h"
#include "monitor/Latin1Text.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

constexpr int kIconSize = 64;

// Red before amber before grey: the worst news shows.
int severity(TrayIcon::Mark mark) {
    switch (mark) {
        case TrayIcon::Mark::Red:
            return 3;
        case TrayIcon::Mark::Amber:
            return 2;
        case TrayIcon::Mark::Grey:
            return 1;
        case TrayIcon::Mark::None:
            break;
    }
    return 0;
}

}  // namespace

QIcon TrayIcon::markedIcon(Mark mark) {
    QPixmap pixmap = appIcon().pixmap(kIconSize, kIconSize);
    if (mark == Mark::None) return QIcon(pixmap);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Goes left to right: 64 * 3 = 192, then / 8 = 24; with 3 / 8 first it would be 0. The dot
    // starts at 64 - 24 - 1 = 39 on both axes and ends at pixel 62.
    const int size = kIconSize * 3 / 8;
    const QRect dot(kIconSize - size - 1, kIconSize - size - 1, size, size);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(mark == Mark::Red     ? QColor(220, 0, 0)
                     : mark == Mark::Amber ? QColor(255, 176, 0)
                                           : QColor(150, 150, 150));
    painter.drawEllipse(dot);
    return QIcon(pixmap);
}

TrayIcon::TrayIcon(Commands commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands)) {
    toolTip_ = QString::fromLatin1(text::AppTitle);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    icon_ = new QSystemTrayIcon(markedIcon(Mark::None), this);
    menu_ = new QMenu;
    connect(menu_->addAction(QStringLiteral("&Show")), &QAction::triggered, this,
            [this] { commands_.show(); });
    connect(menu_->addAction(QStringLiteral("S&ummary")), &QAction::triggered, this,
            [this] { commands_.summary(); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("E&xit")), &QAction::triggered, this,
            [this] { commands_.exit(); });
    icon_->setContextMenu(menu_);
    icon_->setToolTip(toolTip_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // A right click arrives here too, as another reason, and must only open the menu.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    commands_.show();
            });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    delete menu_;  // a context menu has no parent
}

void TrayIcon::update(const std::vector<ProbeLook>& looks) {
    Mark mark = Mark::None;
    // The mark only ever rises, so the order of the looks does not matter: amber followed by grey
    // stays amber.
    const auto raise = [&mark](Mark to) {
        if (severity(to) > severity(mark)) mark = to;
    };
    QStringList lines{QString::fromLatin1(text::AppTitle)};
    // Built afresh from this call's looks, so a device no longer among them is forgotten along
    // with its pointer.
    std::map<const ProbeDevice*, bool> known;
    for (const ProbeLook& look : looks) {
        auto before = knownActive_.find(look.device);
        bool active = before != knownActive_.end() && before->second;
        // While the watch reads the log anew the look cannot tell; what was known holds.
        if (!look.settling && !look.notAnswering) active = look.alarmActive;
        // Carries the last real answer through silent and settling rounds: a probe with a known
        // alarm that starts settling still shows amber, not grey. One that has not been read yet
        // gets no entry.
        if (before != knownActive_.end() || (!look.settling && !look.notAnswering))
            known[look.device] = active;
        const QString name = latin1(look.name);
        // Tested from worst to mildest, so a silent probe with a known alarm gets the one line
        // "not answering", and a probe without news gets none.
        if (look.notAnswering) {
            raise(Mark::Red);
            lines.append(name + QStringLiteral(": not answering"));
        } else if (active) {
            raise(Mark::Amber);
            lines.append(name + QStringLiteral(": alarm"));
        } else if (look.settling) {
            raise(Mark::Grey);
            lines.append(name + QStringLiteral(": reading its log"));
        }
    }
    knownActive_ = std::move(known);
    toolTip_ = lines.join(QLatin1Char('\n'));
    if (icon_ != nullptr) {
        // The icon is painted again only on a change, so mark_ has to keep the previous mark until
        // after this comparison.
        if (mark != mark_) icon_->setIcon(markedIcon(mark));
        icon_->setToolTip(toolTip_);
    }
    mark_ = mark;
}

}  // namespace kerrova
